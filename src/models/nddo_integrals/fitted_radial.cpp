/*
 * Evaluates fitted functions as a decaying exponential times a polynomial, with analytic first
 * derivatives. The one-variable evaluators share one Horner helper and differ in what they add to
 * the polynomial, the tail form starting from the plain result. The three-variable evaluator makes
 * one nested Horner pass for value and derivatives, and the value-only and checking routines go
 * through it.
 */
#include "models/nddo_integrals/fitted_radial.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "numeric/kernels/damping_functions.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// P(r) and P'(r) by Horner's rule.
void polynomial(double* p, double* dp, const nddo_fit_term_rec* t, double r) {
  double v = 0.0, d = 0.0;
  for (int k = t->n - 1; k >= 0; --k) {
    // The derivative goes first because it needs v from before this step. For c = {1, 2, 3} and r
    // = 2, v runs 3, 8, 17 and d runs 0, 3, 14, which are P(2) and P'(2).
    d = d * r + v;
    v = v * r + t->c[k];
  }
  *p = v;
  *dp = d;
}

} // namespace

void nddo_radial_fit_eval(double* f, double* df, const nddo_fit_term_rec* t, double r) {
  double p, dp;
  polynomial(&p, &dp, t, r);
  const double e = std::exp(-t->a * r);
  *f = e * p;
  if (df) *df = e * (dp - t->a * p);
}

void nddo_radial_fit_eval_coulomb(double* f, double* df, const nddo_fit_term_rec* t, double r) {
  double p, dp;
  polynomial(&p, &dp, t, r);
  const double e = std::exp(-t->a * r);
  const double u = p + t->q / r;
  *f = e * u;
  // The last term differentiates the exponential and so takes all of u, Coulomb part included.
  if (df) *df = e * (dp - t->q / (r * r) - t->a * u);
}

void nddo_radial_fit_eval_tail(double* f, double* df, const nddo_fit_term_rec* t, double r) {
  nddo_radial_fit_eval(f, df, t, r);
  if (t->m <= 0) return;
  const double am = std::pow(t->a, t->m);
  *f += t->q * am * spf_incomplete_gamma_series(t->m - 1, t->a * r);
  // Differentiating G_(m-1)(x) gives -m G_m(x); the chain rule supplies the further factor a.
  if (df) *df -= t->q * t->m * am * t->a * spf_incomplete_gamma_series(t->m, t->a * r);
}

void nddo_fitted_function_3d(double* f, double* ft, double* fs, double* fr,
                             const nddo_triple_term_rec* t, double tv, double sv, double rv) {
  const int nt = t->n[0], ns = t->n[1], nr = t->n[2];
  // Horner in r over Horner in s over Horner in t, with the partial
  // derivatives carried along.
  double S = 0, St = 0, Ss = 0, Sr = 0;
  for (int k = nr - 1; k >= 0; --k) {
    double A = 0, At = 0, As = 0; // polynomial in s and t of power r^k
    for (int j = ns - 1; j >= 0; --j) {
      const double* c = t->c + (static_cast<long>(k) * ns + j) * nt;
      double B = 0, Bt = 0;
      for (int i = nt - 1; i >= 0; --i) {
        Bt = Bt * tv + B;
        B = B * tv + c[i];
      }
      As = As * sv + A;
      A = A * sv + B;
      // Powers of s are constant in t, so the t derivative is carried like a value, without an
      // added term.
      At = At * sv + Bt;
    }
    Sr = Sr * rv + S;
    S = S * rv + A;
    St = St * rv + At;
    Ss = Ss * rv + As;
  }
  // The exponent does not contain t, so ft below gets no product-rule term while fs and fr do.
  const double e = std::exp(-(2 * t->a[0] * sv + t->a[1] * rv));
  *f = e * S;
  if (!ft) return;
  *ft = e * St;
  *fs = e * (Ss - 2 * t->a[0] * S);
  *fr = e * (Sr - t->a[1] * S);
}

void nddo_fitted_function_3d_value(double* f, const nddo_triple_term_rec* t, double tv,
                                   double sv, double rv) {
  nddo_fitted_function_3d(f, nullptr, nullptr, nullptr, t, tv, sv, rv);
}

void nddo_fitted_function_3d_check(const nddo_triple_term_rec* t, double tv, double sv,
                                   double rv) {
  const double h = 1e-4;
  std::printf("t,s,r=%15.12lf,%15.12lf,%15.12lf\n", tv, sv, rv);
  double f, d[3];
  nddo_fitted_function_3d(&f, d, d + 1, d + 2, t, tv, sv, rv);
  const char* names[3] = {"ft", "fs", "fr"};
  for (int v = 0; v < 3; ++v) {
    double x[3] = {tv, sv, rv}, y[3] = {tv, sv, rv};
    x[v] += h;
    y[v] -= h;
    double fp, fm;
    nddo_fitted_function_3d_value(&fp, t, x[0], x[1], x[2]);
    nddo_fitted_function_3d_value(&fm, t, y[0], y[1], y[2]);
    // The central difference has its own error of order h^2 = 1e-8 times a third derivative, so
    // small non-zero numbers are expected here.
    std::printf("%s=%15.12lf (%15.12lf)\n", names[v], d[v], d[v] - (fp - fm) / (2 * h));
  }
  std::fflush(stdout);
}

} // namespace talvero
