// Pair bond order: raw channel orders, their logistic and valence
// corrections, and the exact derivatives of the product.
#include "models/bond_model/bm_bond_order.hpp"

#include "models/bond_model/bm_forms.hpp"
#include "models/bond_model/bm_jet.hpp"

#include <cmath>

namespace talvero {

namespace {

// 1 / (1 + exp(b (D - c B^2) + a)) as a jet in (B, x_i, x_j); D = x - ref is
// variable `slot`.
Jet3 logistic_factor(const Jet3& B, const Jet3& x, double ref, double a, double b, double c) {
  const Jet3 z = b * (x + (-ref)) + (-b * c) * (B * B) + Jet3::constant(a);
  const double ez = std::exp(-std::fabs(z.v));
  const double L = z.v >= 0 ? ez / (1 + ez) : 1 / (1 + ez);
  const double w = L * (1 - L);
  return compose(z, L, -w, w * (1 - 2 * L));
}

Jet3 exp_of(const Jet3& a) {
  const double e = std::exp(a.v);
  return compose(a, e, e, e);
}

Jet3 log_of(const Jet3& a) { return compose(a, std::log(a.v), 1 / a.v, -1 / (a.v * a.v)); }

void to_block(double* out, const Jet3& F) {
  out[0] = F.v;
  for (int k = 0; k < 3; ++k) out[1 + k] = F.g[k];
  for (int k = 0; k < 6; ++k) out[4 + k] = F.h[k];
}

// A raw order P with Cartesian gradient and packed Hessian by R_i.
struct Raw {
  double v = 0, g[3] = {0, 0, 0}, H[6] = {0, 0, 0, 0, 0, 0};
};

// Adds s * P * F(B', x_i, x_j) with its derivatives into the block.
void add_product(double* out, double s, const Raw& P, const Raw& B, const double* F, int e,
                 int f) {
  out[0] += s * P.v * F[0];
  if (f >= 1) {
    out[1] += s * P.v * F[2];
    out[2] += s * P.v * F[3];
  }
  if (f >= 2) {
    out[6] += s * P.v * F[6];
    out[7] += s * P.v * F[8];
    out[8] += s * P.v * F[9];
  }
  if (e >= 1)
    for (int a = 0; a < 3; ++a) out[3 + a] += s * (P.g[a] * F[0] + P.v * F[1] * B.g[a]);
  if (e >= 1 && f >= 1)
    for (int a = 0; a < 3; ++a) {
      out[9 + a] += s * (P.g[a] * F[2] + P.v * F[5] * B.g[a]);
      out[12 + a] += s * (P.g[a] * F[3] + P.v * F[7] * B.g[a]);
    }
  if (e >= 2) {
    int k = 0;
    for (int b = 0; b < 3; ++b)
      for (int a = 0; a <= b; ++a, ++k)
        out[15 + k] += s * (P.H[k] * F[0] + P.v * F[1] * B.H[k] +
                            F[1] * (P.g[a] * B.g[b] + B.g[a] * P.g[b]) +
                            P.v * F[4] * B.g[a] * B.g[b]);
  }
}

} // namespace

void bm_bo_corr_pair(double* Fs, double* Fp, const double* oai, const double* oaj, int Vi, int Vj,
                     double bo, double xi, double xj, int flag, int) {
  const double a = std::sqrt(oai[5] * oaj[5]), b = std::sqrt(oai[6] * oaj[6]),
               c = std::sqrt(oai[7] * oaj[7]);
  const double l1 = flag ? (oai[8] + oaj[8]) / 2 : 0, l2 = flag ? (oai[9] + oaj[9]) / 2 : 0;
  const Jet3 B = Jet3::variable(0, bo), X = Jet3::variable(1, xi), Y = Jet3::variable(2, xj);
  const Jet3 F4 = logistic_factor(B, X, oai[3], a, b, c) * logistic_factor(B, Y, oaj[3], a, b, c);
  if (l1 == 0) {
    to_block(Fs, F4);
    to_block(Fp, F4);
    return;
  }
  const Jet3 Di = X + (-double(Vi)), Dj = Y + (-double(Vj));
  const Jet3 f2 = exp_of((-l1) * Di) + exp_of((-l1) * Dj);
  const Jet3 f3 = (-1 / l2) * log_of(0.5 * (exp_of((-l2) * Di) + exp_of((-l2) * Dj)));
  const Jet3 ni = double(Vi) + f2, nj = double(Vj) + f2;
  const Jet3 F1 = 0.5 * (ni / (ni + f3) + nj / (nj + f3));
  to_block(Fs, F1 * F4);
  to_block(Fp, F1 * F1 * F4);
}

void bm_bond_order(bm_bo_result_rec& r, const double* Ri, const double* Rj, const bm_ob_entry& ob,
                   const double* oai, const double* oaj, double xi, double xj, const int32_t* ni,
                   const int32_t* nj, int e, int f) {
  const int channels = ni[1] != 0 && nj[1] != 0 ? 3 : 1;
  r.channels = channels;
  double raw[30];
  const int oc = e > 2 ? 2 : e;
  bm_pair_decay(raw, Ri, Rj, ob, oai, oaj, channels, oc);
  const int stride = oc <= 0 ? 1 : (oc == 1 ? 4 : 10);
  Raw ch[3], B;
  for (int c = 0; c < channels; ++c) {
    const double* blk = raw + c * stride;
    ch[c].v = blk[0];
    if (oc >= 1)
      for (int a = 0; a < 3; ++a) ch[c].g[a] = blk[1 + a];
    if (oc >= 2)
      for (int k = 0; k < 6; ++k) ch[c].H[k] = blk[4 + k];
    B.v += ch[c].v;
    for (int a = 0; a < 3; ++a) B.g[a] += ch[c].g[a];
    for (int k = 0; k < 6; ++k) B.H[k] += ch[c].H[k];
  }
  double Fs[10], Fp[10];
  const int order = e + f > 2 ? 2 : e + f;
  bm_bo_corr_pair(Fs, Fp, oai, oaj, ni[3], nj[3], B.v, xi, xj, ob.flag, order);
  for (int c = 0; c < channels; ++c)
    for (double& v : r.c[c]) v = 0;
  add_product(r.c[0], 1, B, B, Fs, e, f);
  for (int c = 1; c < channels; ++c) {
    add_product(r.c[c], 1, ch[c], B, Fp, e, f);
    add_product(r.c[0], -1, ch[c], B, Fp, e, f);
  }
}

void bm_bo_total(bm_bo_result_rec& r, int count) {
  if (r.channels < 3) return;
  for (int k = 0; k < count; ++k) {
    r.c[1][k] += r.c[2][k];
    r.c[0][k] += r.c[1][k];
  }
}

} // namespace talvero
