// Small-density screening and the chain rule back to the raw variables.
//
// Two-variable derivatives are composed with truncated Taylor series ("jets")
// of at most fourth order in two variables: a jet stores the Taylor
// coefficient of dx^a dy^b (derivative / (a! b!)) at pair_index(a, b).
#include "dft/functionals/xc_screening.hpp"

#include <algorithm>
#include <cmath>

#include "dft/functionals/xc_blocks.hpp"

namespace talvero {

namespace {

constexpr int kJet = 15;  // pair_len(4)
constexpr double kFact[5] = {1.0, 1.0, 2.0, 6.0, 24.0};

struct Jet {
  double c[kJet];
};

int clamp_order(int order, int hi) { return order < 0 ? 0 : (order > hi ? hi : order); }

// Derivative layout <-> Taylor coefficients.
void to_jet(Jet& j, const double* d, int n) {
  for (int m = 0; m <= n; ++m)
    for (int b = 0; b <= m; ++b)
      j.c[xc_pair_index(m - b, b)] = d[xc_pair_index(m - b, b)] / (kFact[m - b] * kFact[b]);
}
void from_jet(double* d, const Jet& j, int n) {
  for (int m = 0; m <= n; ++m)
    for (int b = 0; b <= m; ++b)
      d[xc_pair_index(m - b, b)] = j.c[xc_pair_index(m - b, b)] * (kFact[m - b] * kFact[b]);
}

// r = p q truncated at total order n (r may not alias p or q).
void jet_mul(Jet& r, const Jet& p, const Jet& q, int n) {
  for (int m = 0; m <= n; ++m)
    for (int b = 0; b <= m; ++b) {
      const int a = m - b;
      double s = 0.0;
      for (int i = 0; i <= a; ++i)
        for (int j = 0; j <= b; ++j)
          s += p.c[xc_pair_index(i, j)] * q.c[xc_pair_index(a - i, b - j)];
      r.c[xc_pair_index(a, b)] = s;
    }
}

// f(h) from the Taylor coefficients fk[k] = f^(k)(h0)/k! and the jet h.
void jet_compose(Jet& r, const double* fk, const Jet& h, int n) {
  Jet dh = h;
  dh.c[0] = 0.0;
  std::fill_n(r.c, xc_pair_len(n), 0.0);
  r.c[0] = fk[0];
  Jet pw = dh, tmp;
  for (int k = 1; k <= n; ++k) {
    for (int i = 1; i < xc_pair_len(n); ++i) r.c[i] += fk[k] * pw.c[i];
    if (k < n) {
      jet_mul(tmp, pw, dh, n);
      pw = tmp;
    }
  }
}

// Jet of t = x/c at (x0, c0): only terms with a <= 1 are nonzero.
void jet_ratio(Jet& t, double x0, double c0, int n) {
  std::fill_n(t.c, xc_pair_len(n), 0.0);
  const double ic = 1.0 / c0;
  double pw = 1.0;  // (-1/c0)^b
  for (int b = 0; b <= n; ++b) {
    t.c[xc_pair_index(0, b)] = x0 * ic * pw;
    if (b + 1 <= n) t.c[xc_pair_index(1, b)] = ic * pw;
    pw *= -ic;
  }
}

// The screen in t = rho/c: with A(t) = 1 - e^-t, W0(t) = 1 - (1 + t) e^-t
// and the switch phi(t) = W0(t/kSwitchWidth),
//   q = A phi,  W = W0 phi,  h = 1 - W,  S = rho q + eps h.
// A = O(t) and W0, phi = O(t^2), so S - eps and W vanish to fourth order at
// t = 0: S, W and their first three derivatives (in rho and c) join the
// floor (eps, 0) continuously where the density changes sign, and with them
// the XC kernel. 1 - phi = (1 + u) e^-u, u = 3t, is 0.2 at rho = c, 2e-2
// at 2 c, 8e-5 at 4 c and below 1e-9 from 8 c: well above c the screen is
// the plain rho (1 - e^-t) + eps (1 + t) e^-t. (A narrower switch keeps
// more of the plain screen but gives the energy steep density derivatives
// near rho = 0, which finite differences of fitted-density energies
// resolve less well.)
constexpr double kSwitchWidth = 1.0 / 3.0;
constexpr double kIdentityT = 64.0;

// W0(t) = 1 - (1 + t) e^-t, by its series for small t.
double weight0(double t) {
  if (t < 1.0 / 32.0)
    return t * t *
           (0.5 + t * (-1.0 / 3.0 +
                       t * (1.0 / 8.0 + t * (-1.0 / 30.0 + t * (1.0 / 144.0 +
                                                                t * (-1.0 / 840.0 + t / 5760.0))))));
  return -(1.0 + t) * std::expm1(-t) - t;
}

// Taylor coefficients (derivative / k!) of W0 at t up to order n.
void weight0_taylor(double* w, double t, int n) {
  const double e = std::exp(-t);
  w[0] = weight0(t);
  // W0^(k) = -(-1)^k (t - k + 1) e^-t for k >= 1.
  double sg = 1.0;
  for (int k = 1; k <= n; ++k) {
    w[k] = sg * (t - k + 1.0) * e / kFact[k];
    sg = -sg;
  }
}

// W(t) = W0(t) phi(t).
double screen_weight_value(double t) { return weight0(t) * weight0(t / kSwitchWidth); }

// Taylor coefficients (derivative / k!) in t of q and h up to order n at t.
void screen_taylor(double* qk, double* hk, double t, int n) {
  const double e = std::exp(-t);
  double a[5], w0[5], phi[5];
  a[0] = -std::expm1(-t);
  double sg = 1.0;
  for (int k = 1; k <= n; ++k) {
    a[k] = sg * e / kFact[k];
    sg = -sg;
  }
  weight0_taylor(w0, t, n);
  weight0_taylor(phi, t / kSwitchWidth, n);
  double sc = 1.0;
  for (int k = 1; k <= n; ++k) phi[k] *= (sc /= kSwitchWidth);
  for (int k = 0; k <= n; ++k) {
    double q = 0.0, w = 0.0;
    for (int i = 0; i <= k; ++i) {
      q += a[i] * phi[k - i];
      w += w0[i] * phi[k - i];
    }
    qk[k] = q;
    hk[k] = -w;
  }
  hk[0] = 1.0 - w0[0] * phi[0];
}

// The jets of q and h in (rho, c) at t = rho/c.
void screen_rc_jets(Jet* q, Jet& h, double rho, double c, double t, int n) {
  Jet tj;
  jet_ratio(tj, rho, c, n);
  double qk[5], hk[5];
  screen_taylor(qk, hk, t, n);
  jet_compose(h, hk, tj, n);
  if (q) jet_compose(*q, qk, tj, n);
}

void set_floor(double* r, int len, double v0, double d1) {
  std::fill_n(r, len, 0.0);
  r[0] = v0;
  if (len > 1) r[1] = d1;
}

// S(rho, c) with its derivatives in (rho, c).
void density_rc(double* result, int n, double rho, double c, double eps) {
  const int len = xc_pair_len(n);
  if (rho < 0.0 || (c <= 0.0 && rho <= 0.0)) return set_floor(result, len, eps, 0.0);
  if (c <= 0.0) return set_floor(result, len, rho, 1.0);
  const double t = rho / c;
  if (t > kIdentityT) return set_floor(result, len, rho, 1.0);
  Jet q, h, s;
  screen_rc_jets(&q, h, rho, c, t, n);
  // S = x q + eps h, x = rho + dx.
  for (int m = 0; m <= n; ++m)
    for (int b = 0; b <= m; ++b) {
      const int a = m - b;
      double v = rho * q.c[xc_pair_index(a, b)] + eps * h.c[xc_pair_index(a, b)];
      if (a >= 1) v += q.c[xc_pair_index(a - 1, b)];
      s.c[xc_pair_index(a, b)] = v;
    }
  from_jet(result, s, n);
}

// W = 1 - h with its derivatives in (rho, c).
void weight_rc(double* result, int n, double rho, double c) {
  const int len = xc_pair_len(n);
  if (rho < 0.0 || (c <= 0.0 && rho <= 0.0)) return set_floor(result, len, 0.0, 0.0);
  if (c <= 0.0) return set_floor(result, len, 1.0, 0.0);
  const double t = rho / c;
  if (t > kIdentityT) return set_floor(result, len, 1.0, 0.0);
  Jet h;
  screen_rc_jets(nullptr, h, rho, c, t, n);
  for (int i = 0; i < len; ++i) h.c[i] = -h.c[i];
  from_jet(result, h, n);
  result[0] = screen_weight_value(t);
}

// g(x, C(x, y)) from the jet of g in (x, c) and the jet of C in (x, y).
void jet_cutoff(Jet& r, const Jet& g, const Jet* cpow, int n) {
  std::fill_n(r.c, xc_pair_len(n), 0.0);
  for (int i = 0; i <= n; ++i)
    for (int j = 0; i + j <= n; ++j) {
      const double gij = g.c[xc_pair_index(i, j)];
      if (gij == 0.0) continue;
      const Jet& p = cpow[j];
      // dx^i shifts the x power by i.
      for (int m = 0; m + i <= n; ++m)
        for (int b = 0; b <= m; ++b)
          r.c[xc_pair_index(m - b + i, b)] += gij * p.c[xc_pair_index(m - b, b)];
    }
}

// Powers dC^0 .. dC^n of the jet C without its constant term.
void jet_powers(Jet* pw, const Jet& cj, int n) {
  const int len = xc_pair_len(n);
  std::fill_n(pw[0].c, len, 0.0);
  pw[0].c[0] = 1.0;
  if (n >= 1) {
    pw[1] = cj;
    pw[1].c[0] = 0.0;
  }
  for (int k = 2; k <= n; ++k) jet_mul(pw[k], pw[k - 1], pw[1], n);
}

void jet_swap(Jet& r, const Jet& j, int n) {
  for (int m = 0; m <= n; ++m)
    for (int b = 0; b <= m; ++b) r.c[xc_pair_index(m - b, b)] = j.c[xc_pair_index(b, m - b)];
}

// c0(rho_a, rho_b) = zero0 + zero1 P^4 as a jet (rho_a first).
void cutoff_jet(Jet& c0, int n, double rho_a, double rho_b, double zero0, double zero1,
                double eps) {
  double p[kJet], q[5], cd[kJet];
  xc_spin_polarization_ratio(p, n, rho_a, rho_b, eps * eps);
  xc_power4_scaled(q, n, p[0], zero1);
  xc_chain_compose_1_2(cd, q, p, n);
  cd[0] += zero0;
  to_jet(c0, cd, n);
}

// Jets in (rho, c) of S (to order n) and W (to order nw <= n) of one channel,
// sharing the Taylor coefficients and the powers of the t jet.
void channel_jets(Jet& sj, Jet& wj, int n, int nw, double rho, double c, double eps) {
  std::fill_n(sj.c, xc_pair_len(n), 0.0);
  std::fill_n(wj.c, xc_pair_len(nw), 0.0);
  if (rho < 0.0 || (c <= 0.0 && rho <= 0.0)) {
    sj.c[0] = eps;
    return;
  }
  const double t = rho / c;
  if (c <= 0.0 || t > kIdentityT) {
    sj.c[0] = rho;
    if (n >= 1) sj.c[1] = 1.0;
    wj.c[0] = 1.0;
    return;
  }
  Jet tj, pw[5];
  jet_ratio(tj, rho, c, n);
  jet_powers(pw, tj, n);
  double qk[5], hk[5];
  screen_taylor(qk, hk, t, n);
  Jet q, h;
  const int len = xc_pair_len(n);
  for (int i = 0; i < len; ++i) {
    double a = 0.0, b = 0.0;
    for (int k = 1; k <= n; ++k) {
      a += qk[k] * pw[k].c[i];
      b += hk[k] * pw[k].c[i];
    }
    q.c[i] = a;
    h.c[i] = b;
  }
  q.c[0] = qk[0];
  h.c[0] = hk[0];
  // S = (rho + dx) q + eps h; W = 1 - h.
  for (int m = 0; m <= n; ++m)
    for (int b = 0; b <= m; ++b) {
      const int a = m - b, i = xc_pair_index(a, b);
      double v = rho * q.c[i] + eps * h.c[i];
      if (a >= 1) v += q.c[xc_pair_index(a - 1, b)];
      sj.c[i] = v;
    }
  for (int i = 1; i < xc_pair_len(nw); ++i) wj.c[i] = -h.c[i];
  wj.c[0] = screen_weight_value(t);
}

// Coupled screening to first order in closed form (the SCF path): value and
// derivatives by (own, other) density of S and W of one channel, given the
// cut-off c and its derivatives c_o, c_t.
void pair_channel_order1(double* s, double* w, double r, double c, double c_o, double c_t,
                         double eps) {
  if (r < 0.0 || (c <= 0.0 && r <= 0.0)) {
    s[0] = eps; s[1] = 0.0; s[2] = 0.0;
    if (w) { w[0] = 0.0; w[1] = 0.0; w[2] = 0.0; }
    return;
  }
  const double t = r / c;
  if (c <= 0.0 || t > kIdentityT) {
    s[0] = r; s[1] = 1.0; s[2] = 0.0;
    if (w) { w[0] = 1.0; w[1] = 0.0; w[2] = 0.0; }
    return;
  }
  double qk[2], hk[2];
  screen_taylor(qk, hk, t, 1);
  // dt/dr = 1 / c, dt/dc = -t / c.
  const double s_t = r * qk[1] + eps * hk[1];  // dS/dt at fixed r
  const double s_c = -t * s_t / c;              // dS/dc
  s[0] = r * qk[0] + eps * hk[0];
  s[1] = qk[0] + s_t / c + s_c * c_o;
  s[2] = s_c * c_t;
  if (w) {
    const double w_c = t * hk[1] / c;  // dW/dc
    w[0] = screen_weight_value(t);
    w[1] = -hk[1] / c + w_c * c_o;
    w[2] = w_c * c_t;
  }
}

// Whether channel_jets gives the identity screen of density rho at cut-off c.
bool screen_is_identity(double rho, double c) {
  if (rho < 0.0 || (c <= 0.0 && rho <= 0.0)) return false;
  return c <= 0.0 || rho / c > kIdentityT;
}

// Both channels of the coupled scheme to first order.
void pair_order1(double* s_alpha, double* s_beta, double* w_alpha, double* w_beta, int n,
                 double ra, double rb, double zero0, double zero1, double eps) {
  const double d = ra - rb;
  const double den = ra * ra + rb * rb + eps * eps;
  const double p = d * d / den;
  const double p2 = p * p;
  const double c = zero0 + zero1 * p2 * p2;
  double ca = 0.0, cb = 0.0;
  if (n >= 1) {
    const double k = 4.0 * zero1 * p2 * p * 2.0 * d / (den * den);
    ca = k * (den - d * ra);
    cb = -k * (den + d * rb);
  }
  double sa[3], sb[3], wa[3], wb[3];
  const bool want_w = w_alpha != nullptr;
  pair_channel_order1(sa, want_w ? wa : nullptr, ra, c, ca, cb, eps);
  pair_channel_order1(sb, want_w ? wb : nullptr, rb, c, cb, ca, eps);
  const int len = n >= 1 ? 3 : 1;
  std::copy_n(sa, len, s_alpha);
  std::copy_n(sb, len, s_beta);
  if (want_w) {
    std::copy_n(wa, len, w_alpha);
    std::copy_n(wb, len, w_beta);
  }
}

} // namespace

// ---------------------------------------------------------------------------
// One-variable screens.

void xc_screen_density(double result[5], double rho, double c0, double eps) {
  if (rho < 0.0 || (c0 <= 0.0 && rho <= 0.0)) return set_floor(result, 5, eps, 0.0);
  const double t = rho / c0;  // c0 <= 0 with rho > 0: t is -inf or +inf
  if (c0 <= 0.0 || t > kIdentityT) return set_floor(result, 5, rho, 1.0);
  const double e = 1.0 + std::expm1(-t);
  const double l = 1.0 - eps / c0;
  const double m = t * l;
  result[0] = -rho * std::expm1(-t) + eps * (1.0 + t) * e;
  result[1] = 1.0 - e + m * e;
  result[2] = e * (l + 1.0 - m) / c0;
  result[3] = -(2.0 * l + 1.0 - m) * e / (c0 * c0);
  result[4] = (3.0 * l + 1.0 - m) * e / (c0 * c0 * c0);
}

void xc_screen_density_smooth(double result[5], double rho, double c0, double eps) {
  if (rho < 0.0 || (c0 <= 0.0 && rho <= 0.0)) return set_floor(result, 5, eps, 0.0);
  if (c0 <= 0.0) return set_floor(result, 5, rho, 1.0);
  const double sc = 1.0 / c0, t = sc * rho;
  if (t > kIdentityT) return set_floor(result, 5, rho, 1.0);
  double qk[5], hk[5];
  screen_taylor(qk, hk, t, 4);
  // S = (t q + eps' h) / sc with eps' = eps sc: d^k S/drho^k =
  // sc^(k-1) (t q^(k) + k q^(k-1)) + eps sc^k h^(k).
  result[0] = rho * qk[0] + eps * hk[0];
  double p = 1.0;  // sc^(k-1)
  for (int k = 1; k <= 4; ++k) {
    result[k] = kFact[k] * p * (t * qk[k] + qk[k - 1] + eps * sc * hk[k]);
    p *= sc;
  }
}

void xc_screen_weight(double result[4], double rho, double c0) {
  if (rho < 0.0 || (c0 <= 0.0 && rho <= 0.0)) return set_floor(result, 4, 0.0, 0.0);
  if (c0 <= 0.0) return set_floor(result, 4, 1.0, 0.0);
  const double sc = 1.0 / c0, t = sc * rho;
  if (t > kIdentityT) return set_floor(result, 4, 1.0, 0.0);
  double qk[4], hk[4];
  screen_taylor(qk, hk, t, 3);
  result[0] = screen_weight_value(t);
  double p = sc;
  for (int k = 1; k <= 3; ++k) {
    result[k] = -kFact[k] * p * hk[k];
    p *= sc;
  }
}

// ---------------------------------------------------------------------------
// Pieces of the coupled scheme.

void xc_spin_polarization_ratio(double* result, int order, double rho_a, double rho_b,
                                double eps2) {
  const int n = clamp_order(order, 4);
  const int len = xc_pair_len(n);
  const double d = rho_a - rho_b;
  const double den = rho_a * rho_a + rho_b * rho_b + eps2;
  Jet num{}, dj{}, inv, r;
  num.c[0] = d * d;
  dj.c[0] = den;
  if (n >= 1) {
    num.c[1] = 2.0 * d;
    num.c[2] = -2.0 * d;
    dj.c[1] = 2.0 * rho_a;
    dj.c[2] = 2.0 * rho_b;
  }
  if (n >= 2) {
    num.c[3] = 1.0;
    num.c[4] = -2.0;
    num.c[5] = 1.0;
    dj.c[3] = 1.0;
    dj.c[4] = 0.0;
    dj.c[5] = 1.0;
  }
  double fk[5];
  const double iv = 1.0 / den;
  double pw = iv;
  for (int k = 0; k <= n; ++k) {
    fk[k] = pw;  // (-1)^k / den^(k+1)
    pw *= -iv;
  }
  jet_compose(inv, fk, dj, n);
  jet_mul(r, num, inv, n);
  from_jet(result, r, n);
  result[0] = d * d / den;
  (void)len;
}

void xc_power4_scaled(double* result, int order, double p, double k) {
  const int n = clamp_order(order, 4);
  const double v[5] = {k * p * p * p * p, 4.0 * k * p * p * p, 12.0 * k * p * p, 24.0 * k * p,
                       24.0 * k};
  for (int i = 0; i <= n; ++i) result[i] = v[i];
}

void xc_chain_compose_1_2(double* result, const double* f, const double* h, int order) {
  const int n = clamp_order(order, 4);
  Jet hj, r;
  to_jet(hj, h, n);
  double fk[5];
  for (int k = 0; k <= n; ++k) fk[k] = f[k] / kFact[k];
  jet_compose(r, fk, hj, n);
  from_jet(result, r, n);
}

void xc_screen_density_rc(double* result, int order, double rho, double c, double eps) {
  density_rc(result, clamp_order(order, 4), rho, c, eps);
}

void xc_screen_weight_rc(double* result, int order, double rho, double c) {
  weight_rc(result, clamp_order(order, 3), rho, c);
}

void xc_chain_cutoff_pair(double* out_alpha, double* out_beta, const double* f_alpha,
                          const double* f_beta, const double* c0, int order) {
  const int n = clamp_order(order, 4);
  Jet cj, cs, pa[5], pb[5], gj, r;
  to_jet(cj, c0, n);
  jet_swap(cs, cj, n);
  jet_powers(pa, cj, n);
  jet_powers(pb, cs, n);
  to_jet(gj, f_alpha, n);
  jet_cutoff(r, gj, pa, n);
  from_jet(out_alpha, r, n);
  to_jet(gj, f_beta, n);
  jet_cutoff(r, gj, pb, n);
  from_jet(out_beta, r, n);
}

void xc_screen_pair_density(double* s_alpha, double* s_beta, int order, double rho_a,
                            double rho_b, double zero0, double zero1, double eps) {
  const int n = clamp_order(order, 4);
  if (n <= 1)
    return pair_order1(s_alpha, s_beta, nullptr, nullptr, n, rho_a, rho_b, zero0, zero1, eps);
  Jet c0, cs, pa[5], pb[5];
  cutoff_jet(c0, n, rho_a, rho_b, zero0, zero1, eps);
  jet_swap(cs, c0, n);
  jet_powers(pa, c0, n);
  jet_powers(pb, cs, n);
  Jet sj, wj, r;
  channel_jets(sj, wj, n, 0, rho_a, c0.c[0], eps);
  jet_cutoff(r, sj, pa, n);
  from_jet(s_alpha, r, n);
  channel_jets(sj, wj, n, 0, rho_b, c0.c[0], eps);
  jet_cutoff(r, sj, pb, n);
  from_jet(s_beta, r, n);
}

void xc_screen_pair(double* s_alpha, double* s_beta, double* w_alpha, double* w_beta, int order,
                    double rho_a, double rho_b, double zero0, double zero1, double eps) {
  const int n = clamp_order(order, 4);
  if (n <= 1) return pair_order1(s_alpha, s_beta, w_alpha, w_beta, n, rho_a, rho_b, zero0, zero1, eps);
  const int nw = n < 3 ? n : 3;
  Jet c0, cs, pa[5], pb[5];
  cutoff_jet(c0, n, rho_a, rho_b, zero0, zero1, eps);
  // Both densities far above the cut-off: both screens are the identity
  // (the composition below would give exactly these records).
  if (screen_is_identity(rho_a, c0.c[0]) && screen_is_identity(rho_b, c0.c[0])) {
    const int len = xc_pair_len(n), lw = xc_pair_len(nw);
    std::fill_n(s_alpha, len, 0.0);
    std::fill_n(s_beta, len, 0.0);
    std::fill_n(w_alpha, lw, 0.0);
    std::fill_n(w_beta, lw, 0.0);
    s_alpha[0] = rho_a;
    s_beta[0] = rho_b;
    s_alpha[xc_pair_index(1, 0)] = s_beta[xc_pair_index(1, 0)] = 1.0;
    w_alpha[0] = w_beta[0] = 1.0;
    return;
  }
  jet_swap(cs, c0, n);
  jet_powers(pa, c0, n);
  jet_powers(pb, cs, n);
  Jet sj, wj, r;
  channel_jets(sj, wj, n, nw, rho_a, c0.c[0], eps);
  jet_cutoff(r, sj, pa, n);
  from_jet(s_alpha, r, n);
  jet_cutoff(r, wj, pa, nw);
  from_jet(w_alpha, r, nw);
  channel_jets(sj, wj, n, nw, rho_b, c0.c[0], eps);
  jet_cutoff(r, sj, pb, n);
  from_jet(s_beta, r, n);
  jet_cutoff(r, wj, pb, nw);
  from_jet(w_beta, r, nw);
}

void xc_screen_density_dexp(double* result, int order, double rho, double c, double eps) {
  const int n = clamp_order(order, 4);
  const int len = xc_pair_len(n);
  if (rho < c / 256.0 || (c <= 0.0 && rho <= 0.0)) return set_floor(result, len, eps, 0.0);
  if (c <= 0.0 || rho > 64.0 * c) return set_floor(result, len, rho, 1.0);
  constexpr double K = 11.535649581719822;
  const double d = rho / c;
  const double ed = std::exp(-d);
  Jet tj, ej, ij, uj, euj, s;
  jet_ratio(tj, rho, c, n);
  double fk[5];
  // e^-d
  double sg = 1.0;
  for (int k = 0; k <= n; ++k) {
    fk[k] = sg * ed / kFact[k];
    sg = -sg;
  }
  jet_compose(ej, fk, tj, n);
  // 1/d
  double pw = 1.0 / d;
  for (int k = 0; k <= n; ++k) {
    fk[k] = pw;
    pw *= -1.0 / d;
  }
  jet_compose(ij, fk, tj, n);
  jet_mul(uj, ej, ij, n);
  for (int i = 0; i < len; ++i) uj.c[i] *= K;
  // e^-u
  const double eu = std::exp(-uj.c[0]);
  sg = 1.0;
  for (int k = 0; k <= n; ++k) {
    fk[k] = sg * eu / kFact[k];
    sg = -sg;
  }
  jet_compose(euj, fk, uj, n);
  // S = x e^-u + eps (1 - e^-u)
  for (int m = 0; m <= n; ++m)
    for (int b = 0; b <= m; ++b) {
      const int a = m - b;
      const int i = xc_pair_index(a, b);
      double v = (rho - eps) * euj.c[i];
      if (a >= 1) v += euj.c[xc_pair_index(a - 1, b)];
      s.c[i] = v;
    }
  s.c[0] = rho * eu - eps * std::expm1(-uj.c[0]);
  from_jet(result, s, n);
}

void xc_chain_separable_pair(double* f_alpha, double* f_beta, const double* map_a,
                             const double* map_b) {
  // One-variable Taylor powers of the two maps.
  double pa[5][5] = {}, pb[5][5] = {};
  auto powers = [](double p[5][5], const double* map) {
    double dm[5] = {0.0, map[1], map[2] / 2.0, map[3] / 6.0, map[4] / 24.0};
    p[0][0] = 1.0;
    for (int k = 1; k <= 4; ++k)
      for (int a = 0; a <= 4; ++a) {
        double s = 0.0;
        for (int i = 1; i <= a; ++i) s += dm[i] * p[k - 1][a - i];
        p[k][a] = s;
      }
  };
  powers(pa, map_a);
  powers(pb, map_b);
  auto apply = [](double* f, const double (*px)[5], const double (*py)[5]) {
    Jet g, r;
    to_jet(g, f, 4);
    for (int m = 0; m <= 4; ++m)
      for (int b = 0; b <= m; ++b) {
        const int a = m - b;
        double s = 0.0;
        for (int i = 0; i <= a; ++i)
          for (int j = 0; j <= b; ++j) s += g.c[xc_pair_index(i, j)] * px[i][a] * py[j][b];
        r.c[xc_pair_index(a, b)] = s;
      }
    from_jet(f, r, 4);
  };
  apply(f_alpha, pa, pb);
  apply(f_beta, pb, pa);
}

// ---------------------------------------------------------------------------
// Chain rule.
//
// The eight variables of a point are numbered 0 rho_a, 1..3 grad_a, 4 rho_b,
// 5..7 grad_b, for the screened (u) and the raw variables alike. Every
// screening model here has the form
//   u_s0 = S_s(rho_a, rho_b),  u_sk = sum_t M_st(rho_a, rho_b) g_tk,
// with M_st = delta_st W_s (weight models) or dS_s/drho_t (gradient of the
// screened density). With v_t = du/drho_t (and v_tu, v_tuw its density
// derivatives) and c_(t,k) = du/dg_tk, the raw derivatives are
//   D_t   = e1.v_t,                D_a = e1.c_a
//   D_tu  = e2[v_t, v_u] + e1.v_tu
//   D_ta  = e2[v_t, c_a] + e1.c_a,t
//   D_ab  = e2[c_a, c_b]
//   D_tuw = e3[v_t, v_u, v_w] + e2[v_tu, v_w] + e2[v_tw, v_u] + e2[v_uw, v_t] + e1.v_tuw
//   D_tua = e3[v_t, v_u, c_a] + e2[c_a,t, v_u] + e2[c_a,u, v_t] + e2[v_tu, c_a] + e1.c_a,tu
//   D_tab = e3[v_t, c_a, c_b] + e2[c_a,t, c_b] + e2[c_a, c_b,t]
//   D_abc = e3[c_a, c_b, c_c]
// (t, u, w densities; a, b, c gradient components; c_(t,k) has entries
// M_st at the screened components (s, k)).

namespace {

// Entry of (P, Q) in the 36 second derivatives d2aa | d2ab | d2bb, and of
// (P, Q, R) in the 120 third derivatives d3aaa | d3aab | d3abb | d3bbb.
struct ChainTables {
  signed char i2[8][8];
  signed char i3[8][8][8];
};

constexpr ChainTables make_chain_tables() {
  ChainTables t{};
  for (int p = 0; p < 8; ++p)
    for (int q = 0; q < 8; ++q) {
      int v;
      if (p < 4 && q < 4) v = xc_d2_index(p, q);
      else if (p < 4) v = 10 + xc_d2ab_index(p, q - 4);
      else if (q < 4) v = 10 + xc_d2ab_index(q, p - 4);
      else v = 26 + xc_d2_index(p - 4, q - 4);
      t.i2[p][q] = static_cast<signed char>(v);
    }
  for (int p = 0; p < 8; ++p)
    for (int q = 0; q < 8; ++q)
      for (int r = 0; r < 8; ++r) {
        int a[3] = {p, q, r};
        // sort: alpha variables first
        for (int i = 0; i < 3; ++i)
          for (int j = i + 1; j < 3; ++j)
            if (a[j] < a[i]) { const int x = a[i]; a[i] = a[j]; a[j] = x; }
        const int na = (a[0] < 4) + (a[1] < 4) + (a[2] < 4);
        int v = 0;
        if (na == 3) v = xc_d3_index(a[0], a[1], a[2]);
        else if (na == 2) v = 20 + xc_d3aab_index(a[0], a[1], a[2] - 4);
        else if (na == 1) v = 60 + xc_d3abb_index(a[0], a[1] - 4, a[2] - 4);
        else v = 100 + xc_d3_index(a[0] - 4, a[1] - 4, a[2] - 4);
        t.i3[p][q][r] = static_cast<signed char>(v);
      }
  return t;
}

constexpr ChainTables kT = make_chain_tables();

// Inner derivatives of one screening model at a point (full symmetric
// arrays; index order [spin s][density t][density u]...).
struct ScreenMap {
  double s1[2][2], s2[2][2][2], s3[2][2][2][2];
  double m0[2][2], m1[2][2][2], m2[2][2][2][2], m3[2][2][2][2][2];
};

// Derivative of a two-variable record of spin s with na alpha- and nb
// beta-density derivatives (own = s).
inline double rec2(const double* r, int s, int na, int nb) {
  const int own = s == 0 ? na : nb, other = s == 0 ? nb : na;
  return r[xc_pair_index(own, other)];
}

// Copies the entering blocks into flat arrays.
void gather(double* e1, double* e2, double* e3, const double* d1a, const double* d1b,
            const double* d2aa, const double* d2ab, const double* d2bb, const double* d3aaa,
            const double* d3aab, const double* d3abb, const double* d3bbb, int order) {
  std::copy_n(d1a, 4, e1);
  std::copy_n(d1b, 4, e1 + 4);
  if (order >= 2) {
    std::copy_n(d2aa, 10, e2);
    std::copy_n(d2ab, 16, e2 + 10);
    std::copy_n(d2bb, 10, e2 + 26);
  }
  if (order >= 3) {
    std::copy_n(d3aaa, 20, e3);
    std::copy_n(d3aab, 40, e3 + 20);
    std::copy_n(d3abb, 40, e3 + 60);
    std::copy_n(d3bbb, 20, e3 + 100);
  }
}

inline int gvar(int s, int k) { return 4 * s + 1 + k; }

// Sep: S_s and M_st depend on rho_s alone and M is diagonal; Diag: M is
// diagonal (weight models).
template <bool Sep, bool Diag>
void chain_core(double* d1a, double* d1b, double* d2aa, double* d2ab, double* d2bb,
                double* d3aaa, double* d3aab, double* d3abb, double* d3bbb, const double* in_a,
                const double* in_b, const ScreenMap& m, int order) {
  double e1[8], e2[36], e3[120];
  gather(e1, e2, e3, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, order);
  const double g[2][3] = {{in_a[1], in_a[2], in_a[3]}, {in_b[1], in_b[2], in_b[3]}};

  // Range of the screened variables on which v_t can be nonzero.
  auto lo = [](int t) { return Sep ? 4 * t : 0; };
  auto hi = [](int t) { return Sep ? 4 * t + 4 : 8; };
  auto e2at = [&](int p, int q) { return e2[kT.i2[p][q]]; };
  auto e3at = [&](int p, int q, int r) { return e3[kT.i3[p][q][r]]; };
  // Spins s with M_st possibly nonzero.
  auto slo = [](int t) { return Diag ? t : 0; };
  auto shi = [](int t) { return Diag ? t + 1 : 2; };

  // v_t
  double v[2][8];
  for (int t = 0; t < 2; ++t)
    for (int s = 0; s < 2; ++s) {
      v[t][4 * s] = m.s1[s][t];
      for (int k = 0; k < 3; ++k) {
        double x = 0.0;
        for (int u = slo(s); u < shi(s); ++u) x += m.m1[s][u][t] * g[u][k];
        v[t][gvar(s, k)] = x;
      }
    }

  // ---- order 1 ----
  double r1[8];
  for (int t = 0; t < 2; ++t) {
    double x = 0.0;
    for (int p = lo(t); p < hi(t); ++p) x += e1[p] * v[t][p];
    r1[4 * t] = x;
    for (int k = 0; k < 3; ++k) {
      double y = 0.0;
      for (int s = slo(t); s < shi(t); ++s) y += e1[gvar(s, k)] * m.m0[s][t];
      r1[gvar(t, k)] = y;
    }
  }

  if (order >= 2) {
    // v_tu (pairs 00, 01, 11 at index t + u)
    double vv[3][8] = {};
    for (int t = 0; t < 2; ++t)
      for (int u = t; u < 2; ++u) {
        if (Sep && t != u) continue;
        for (int s = 0; s < 2; ++s) {
          vv[t + u][4 * s] = m.s2[s][t][u];
          for (int k = 0; k < 3; ++k) {
            double x = 0.0;
            for (int w = slo(s); w < shi(s); ++w) x += m.m2[s][w][t][u] * g[w][k];
            vv[t + u][gvar(s, k)] = x;
          }
        }
      }
    // A_t = e2 v_t
    double A[2][8];
    for (int t = 0; t < 2; ++t)
      for (int p = 0; p < 8; ++p) {
        double x = 0.0;
        for (int q = lo(t); q < hi(t); ++q) x += e2at(p, q) * v[t][q];
        A[t][p] = x;
      }

    double r2[36];
    // density-density
    for (int t = 0; t < 2; ++t)
      for (int u = t; u < 2; ++u) {
        double x = 0.0;
        for (int p = lo(u); p < hi(u); ++p) x += A[t][p] * v[u][p];
        if (!(Sep && t != u))
          for (int p = 0; p < 8; ++p) x += e1[p] * vv[t + u][p];
        r2[kT.i2[4 * t][4 * u]] = x;
      }
    // density-gradient: D(rho_t, g_uk)
    for (int t = 0; t < 2; ++t)
      for (int u = 0; u < 2; ++u)
        for (int k = 0; k < 3; ++k) {
          double x = 0.0;
          for (int s = slo(u); s < shi(u); ++s)
            x += m.m0[s][u] * A[t][gvar(s, k)] + m.m1[s][u][t] * e1[gvar(s, k)];
          r2[kT.i2[4 * t][gvar(u, k)]] = x;
        }
    // gradient-gradient
    for (int t = 0; t < 2; ++t)
      for (int u = t; u < 2; ++u)
        for (int k = 0; k < 3; ++k)
          for (int l = (t == u ? k : 0); l < 3; ++l) {
            double x = 0.0;
            for (int s = slo(t); s < shi(t); ++s)
              for (int s2 = slo(u); s2 < shi(u); ++s2)
                x += m.m0[s][t] * m.m0[s2][u] * e2at(gvar(s, k), gvar(s2, l));
            r2[kT.i2[gvar(t, k)][gvar(u, l)]] = x;
          }

    if (order >= 3) {
      // v_tuw for (t, u, w) = 000, 001, 011, 111 at index t + u + w
      double vvv[4][8] = {};
      for (int n1 = 0; n1 < 4; ++n1) {
        if (Sep && n1 != 0 && n1 != 3) continue;
        const int t = n1 >= 3 ? 1 : 0, u = n1 >= 2 ? 1 : 0, w = n1 >= 1 ? 1 : 0;
        for (int s = 0; s < 2; ++s) {
          vvv[n1][4 * s] = m.s3[s][t][u][w];
          for (int k = 0; k < 3; ++k) {
            double x = 0.0;
            for (int z = slo(s); z < shi(s); ++z) x += m.m3[s][z][t][u][w] * g[z][k];
            vvv[n1][gvar(s, k)] = x;
          }
        }
      }
      // C_t = e3[v_t] (symmetric 8 x 8)
      double C[2][8][8];
      for (int t = 0; t < 2; ++t)
        for (int p = 0; p < 8; ++p)
          for (int q = p; q < 8; ++q) {
            double x = 0.0;
            for (int r = lo(t); r < hi(t); ++r) x += e3at(p, q, r) * v[t][r];
            C[t][p][q] = x;
            C[t][q][p] = x;
          }
      // B_tu = e3[v_t, v_u], AA_tu = e2 v_tu
      double B[3][8], AA[3][8];
      for (int t = 0; t < 2; ++t)
        for (int u = t; u < 2; ++u)
          for (int p = 0; p < 8; ++p) {
            double x = 0.0;
            for (int q = lo(u); q < hi(u); ++q) x += C[t][p][q] * v[u][q];
            B[t + u][p] = x;
            double y = 0.0;
            if (!(Sep && t != u))
              for (int q = 0; q < 8; ++q) y += e2at(p, q) * vv[t + u][q];
            AA[t + u][p] = y;
          }

      double r3[120];
      // density^3
      for (int n1 = 0; n1 < 4; ++n1) {
        const int t = n1 >= 3 ? 1 : 0, u = n1 >= 2 ? 1 : 0, w = n1 >= 1 ? 1 : 0;
        double x = 0.0;
        for (int p = lo(w); p < hi(w); ++p) x += B[t + u][p] * v[w][p];
        for (int p = 0; p < 8; ++p)
          x += AA[t + u][p] * v[w][p] + AA[t + w][p] * v[u][p] + AA[u + w][p] * v[t][p] +
               e1[p] * vvv[n1][p];
        r3[kT.i3[4 * t][4 * u][4 * w]] = x;
      }
      // density^2 gradient: D(rho_t, rho_u, g_wk)
      for (int t = 0; t < 2; ++t)
        for (int u = t; u < 2; ++u)
          for (int w = 0; w < 2; ++w)
            for (int k = 0; k < 3; ++k) {
              double x = 0.0;
              for (int s = slo(w); s < shi(w); ++s) {
                const int a = gvar(s, k);
                x += m.m0[s][w] * (B[t + u][a] + AA[t + u][a]) + m.m1[s][w][t] * A[u][a] +
                     m.m1[s][w][u] * A[t][a] + m.m2[s][w][t][u] * e1[a];
              }
              r3[kT.i3[4 * t][4 * u][gvar(w, k)]] = x;
            }
      // density gradient^2: D(rho_t, g_uk, g_wl)
      for (int t = 0; t < 2; ++t)
        for (int u = 0; u < 2; ++u)
          for (int w = u; w < 2; ++w)
            for (int k = 0; k < 3; ++k)
              for (int l = (u == w ? k : 0); l < 3; ++l) {
                double x = 0.0;
                for (int s = slo(u); s < shi(u); ++s)
                  for (int s2 = slo(w); s2 < shi(w); ++s2) {
                    const int a = gvar(s, k), b = gvar(s2, l);
                    x += m.m0[s][u] * m.m0[s2][w] * C[t][a][b] +
                         (m.m1[s][u][t] * m.m0[s2][w] + m.m0[s][u] * m.m1[s2][w][t]) *
                             e2at(a, b);
                  }
                r3[kT.i3[4 * t][gvar(u, k)][gvar(w, l)]] = x;
              }
      // gradient^3
      for (int t = 0; t < 2; ++t)
        for (int u = t; u < 2; ++u)
          for (int w = u; w < 2; ++w)
            for (int k = 0; k < 3; ++k)
              for (int l = (t == u ? k : 0); l < 3; ++l)
                for (int n2 = (u == w ? l : 0); n2 < 3; ++n2) {
                  double x = 0.0;
                  for (int s = slo(t); s < shi(t); ++s)
                    for (int s2 = slo(u); s2 < shi(u); ++s2)
                      for (int s3 = slo(w); s3 < shi(w); ++s3)
                        x += m.m0[s][t] * m.m0[s2][u] * m.m0[s3][w] *
                             e3at(gvar(s, k), gvar(s2, l), gvar(s3, n2));
                  r3[kT.i3[gvar(t, k)][gvar(u, l)][gvar(w, n2)]] = x;
                }
      std::copy_n(r3, 20, d3aaa);
      std::copy_n(r3 + 20, 40, d3aab);
      std::copy_n(r3 + 60, 40, d3abb);
      std::copy_n(r3 + 100, 20, d3bbb);
    }
    std::copy_n(r2, 10, d2aa);
    std::copy_n(r2 + 10, 16, d2ab);
    std::copy_n(r2 + 26, 10, d2bb);
  }
  std::copy_n(r1, 4, d1a);
  std::copy_n(r1 + 4, 4, d1b);
}

} // namespace

void xc_screen_chain_rule(double* d1a, double* d1b, double* d2aa, double* d2ab, double* d2bb,
                          double* d3aaa, double* d3aab, double* d3abb, double* d3bbb,
                          const double* in_a, const double* in_b, const double* f_a,
                          const double* f_b, const double* n_a, const double* n_b, int order) {
  if (order <= 0) return;
  const int n = order > 3 ? 3 : order;
  ScreenMap m{};
  const double* f[2] = {f_a, f_b};
  const double* w[2] = {n_a, n_b};
  for (int s = 0; s < 2; ++s) {
    m.s1[s][s] = f[s][1];
    m.m0[s][s] = w[s][0];
    m.m1[s][s][s] = w[s][1];
    if (n >= 2) {
      m.s2[s][s][s] = f[s][2];
      m.m2[s][s][s][s] = w[s][2];
    }
    if (n >= 3) {
      m.s3[s][s][s][s] = f[s][3];
      m.m3[s][s][s][s][s] = w[s][3];
    }
  }
  chain_core<true, true>(d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, in_a, in_b, m,
                         n);
}

void xc_screen_pair_chain_rule(double* d1a, double* d1b, double* d2aa, double* d2ab,
                               double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
                               double* d3bbb, const double* in_a, const double* in_b,
                               const double* f_a, const double* f_b, const double* n_a,
                               const double* n_b, int order) {
  if (order <= 0) return;
  const int n = order > 3 ? 3 : order;
  ScreenMap m{};
  const double* f[2] = {f_a, f_b};
  const double* w[2] = {n_a, n_b};
  for (int s = 0; s < 2; ++s) {
    m.m0[s][s] = w[s][0];
    for (int t = 0; t < 2; ++t) {
      const int a1 = t == 0;
      m.s1[s][t] = rec2(f[s], s, a1, 1 - a1);
      m.m1[s][s][t] = rec2(w[s], s, a1, 1 - a1);
      if (n < 2) continue;
      for (int u = 0; u < 2; ++u) {
        const int a2 = a1 + (u == 0);
        m.s2[s][t][u] = rec2(f[s], s, a2, 2 - a2);
        m.m2[s][s][t][u] = rec2(w[s], s, a2, 2 - a2);
        if (n < 3) continue;
        for (int v = 0; v < 2; ++v) {
          const int a3 = a2 + (v == 0);
          m.s3[s][t][u][v] = rec2(f[s], s, a3, 3 - a3);
          m.m3[s][s][t][u][v] = rec2(w[s], s, a3, 3 - a3);
        }
      }
    }
  }
  chain_core<false, true>(d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, in_a, in_b, m,
                          n);
}

void xc_screen_grad_chain_rule(double* d1a, double* d1b, double* d2aa, double* d2ab,
                               double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
                               double* d3bbb, const double* in_a, const double* in_b,
                               const double* f_a, const double* f_b, int order) {
  if (order <= 0) return;
  const int n = order > 3 ? 3 : order;
  ScreenMap m{};
  const double* f[2] = {f_a, f_b};
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < 2; ++t) {
      const int a1 = t == 0;
      m.s1[s][t] = rec2(f[s], s, a1, 1 - a1);
      m.m0[s][t] = m.s1[s][t];
      for (int u = 0; u < 2; ++u) {
        const int a2 = a1 + (u == 0);
        m.m1[s][t][u] = rec2(f[s], s, a2, 2 - a2);
        if (n >= 2) m.s2[s][t][u] = m.m1[s][t][u];
        if (n < 2) continue;
        for (int v = 0; v < 2; ++v) {
          const int a3 = a2 + (v == 0);
          m.m2[s][t][u][v] = rec2(f[s], s, a3, 3 - a3);
          if (n >= 3) m.s3[s][t][u][v] = m.m2[s][t][u][v];
          if (n < 3) continue;
          for (int w = 0; w < 2; ++w) {
            const int a4 = a3 + (w == 0);
            m.m3[s][t][u][v][w] = rec2(f[s], s, a4, 4 - a4);
          }
        }
      }
    }
  chain_core<false, false>(d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, in_a, in_b,
                           m, n);
}

} // namespace talvero
