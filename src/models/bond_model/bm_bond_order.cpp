// Pair bond order: raw channel orders, their logistic and valence
// corrections, and the exact derivatives of the product.
#include "models/bond_model/bm_bond_order.hpp"

#include "models/bond_model/bm_forms.hpp"
#include "models/bond_model/bm_jet.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// 1 / (1 + exp(b (D - c B^2) + a)) as a jet in (B, x_i, x_j); D = x - ref is
// variable `slot`.
template <class T>
Jet3T<T> logistic_factor(const Jet3T<T>& B, const Jet3T<T>& x, double ref, double a, double b,
                         double c) {
  const Jet3T<T> z = T(b) * (x + T(-ref)) + T(-b * c) * (B * B) + Jet3T<T>::constant(a);
  // Only exp(-|z|) is formed, so it cannot overflow: z = 800 gives L = 0 and z = -800 gives L = 1,
  // where exp(800) would be infinite in double.
  const T ez = bm_exp(-bm_fabs(z.v));
  const T L = z.v >= 0 ? ez / (1 + ez) : 1 / (1 + ez);
  const T w = L * (1 - L);
  // The derivatives by z are -w and w(1 - 2L); at z = 0 that makes L = 0.5, -0.25 and 0.
  return compose(z, L, -w, w * (1 - 2 * L));
}

template <class T>
Jet3T<T> exp_of(const Jet3T<T>& a) {
  const T e = bm_exp(a.v);
  return compose(a, e, e, e);
}

// The argument must be positive; bm_bo_corr_valence passes a mean of two exponentials.
template <class T>
Jet3T<T> log_of(const Jet3T<T>& a) {
  return compose(a, bm_log(a.v), 1 / a.v, -1 / (a.v * a.v));
}

// Ten entries: value, gradient by (B, x_i, x_j), then the packed second derivatives in the order
// BB, x_i B, x_i x_i, x_j B, x_j x_i, x_j x_j. add_product reads F by these positions.
template <class T>
void to_block(T* out, const Jet3T<T>& F) {
  out[0] = F.v;
  for (int k = 0; k < 3; ++k) out[1 + k] = F.g[k];
  for (int k = 0; k < 6; ++k) out[4 + k] = F.h[k];
}

// A raw order P with Cartesian gradient and packed Hessian by R_i.
template <class T>
struct Raw {
  // The zeros matter: bm_bond_order fills g and H only up to the requested order and sums the
  // channels into a fresh Raw.
  T v = 0, g[3] = {0, 0, 0}, H[6] = {0, 0, 0, 0, 0, 0};
};

// Adds s * P * F(B', x_i, x_j) with its derivatives into the block.
template <class T>
void add_product(T* out, double s, const Raw<T>& P, const Raw<T>& B, const T* F, int e, int f) {
  // Layout of out: 0 value, 1-2 by x_i and x_j, 3-5 by R_i, 6-8 second derivatives by the sums,
  // 9-14 mixed, 15-20 packed Hessian by R_i. P does not depend on the sums, so there only F is
  // differentiated.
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
      // Position enters through P and, by way of B, through F, so a mixed entry needs the second
      // derivatives F[5] and F[7].
      out[9 + a] += s * (P.g[a] * F[2] + P.v * F[5] * B.g[a]);
      out[12 + a] += s * (P.g[a] * F[3] + P.v * F[7] * B.g[a]);
    }
  if (e >= 2) {
    int k = 0;
    for (int b = 0; b < 3; ++b)
      for (int a = 0; a <= b; ++a, ++k)
        out[15 + k] +=
            s * (P.H[k] * F[0] + P.v * F[1] * B.H[k] + F[1] * (P.g[a] * B.g[b] + B.g[a] * P.g[b]) +
                 P.v * F[4] * B.g[a] * B.g[b]);
  }
}

} // namespace

namespace {

// A two-variable block (value, d/du, d/dv, uu, vu, vv) as a jet in the
// variables (p, q) of three.
template <class T>
Jet3T<T> block_jet(const T* blk, int p, int q) {
  Jet3T<T> J;
  J.v = blk[0];
  J.g[p] = blk[1];
  J.g[q] = blk[2];
  // Index into the packed triangle for either order of p and q. For (0, 2) the mixed entry lands
  // at 3 and the qq entry at 5.
  auto at = [](int a, int b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; };
  J.h[at(p, p)] = blk[3];
  J.h[at(q, p)] = blk[4];
  J.h[at(q, q)] = blk[5];
  return J;
}

template <class T>
void to_block2(T* out, const Jet3T<T>& F) {
  out[0] = F.v;
  out[1] = F.g[0];
  out[2] = F.g[1];
  out[3] = F.h[0];
  out[4] = F.h[1];
  out[5] = F.h[2];
}

} // namespace

// The unnamed order is ignored; the block is filled to second order. D already has its reference
// taken off, hence the 0.0 below. Note that b comes before a here but after it in logistic_factor.
template <class T>
void bm_bo_corr_logistic(T* block, int, bm_arg<T> bo, bm_arg<T> D, double b, double a, double c) {
  using J = Jet3T<T>;
  const J B = J::variable(0, bo), X = J::variable(1, D);
  to_block2(block, logistic_factor(B, X, 0.0, a, b, c));
}

// Averages (V + f2) / (V + f2 + f3) over both atoms, where D = x - V. With V = 4 and x = 4 on both
// sides, f2 = 2 and f3 = 0, so the factor is 1. With x = 5 on both sides f3 = 1, and for large l1
// the factor nears 4/5. l2 must not be 0.
template <class T>
void bm_bo_corr_valence(T* block, int, bm_arg<T> xi, bm_arg<T> xj, int Vi, int Vj, double l1,
                        double l2) {
  using J = Jet3T<T>;
  const J X = J::variable(0, xi), Y = J::variable(1, xj);
  const J Di = X + T(-Vi), Dj = Y + T(-Vj);
  const J f2 = exp_of(T(-l1) * Di) + exp_of(T(-l1) * Dj);
  const J f3 = T(-1 / l2) * log_of(T(0.5) * (exp_of(T(-l2) * Di) + exp_of(T(-l2) * Dj)));
  const J ni = T(Vi) + f2, nj = T(Vj) + f2;
  to_block2(block, T(0.5) * (ni / (ni + f3) + nj / (nj + f3)));
}

template <class T>
void bm_bo_corr(T* Fs, T* Fp, int order, bm_arg<T> bo, bm_arg<T> xi, bm_arg<T> xj, int Vi, int Vj,
                double refi, double refj, double l1, double l2, double a, double b, double c) {
  T Li[6], Lj[6];
  bm_bo_corr_logistic(Li, order, bo, xi - refi, b, a, c);
  bm_bo_corr_logistic(Lj, order, bo, xj - refj, b, a, c);
  // Jets in (BO', x_i, x_j); dD/dx = 1.
  const Jet3T<T> F4 = block_jet(Li, 0, 1) * block_jet(Lj, 0, 2);
  // l1 = 0 switches the valence correction off. The early return is needed because bm_bo_corr_pair
  // then passes l2 = 0 as well, and bm_bo_corr_valence divides by l2.
  if (l1 == 0) {
    to_block(Fs, F4);
    to_block(Fp, F4);
    return;
  }
  T V[6];
  bm_bo_corr_valence(V, order, xi, xj, Vi, Vj, l1, l2);
  const Jet3T<T> F1 = block_jet(V, 1, 2);
  // Fs takes the valence factor once and Fp twice: F1 = 0.9 and F4 = 1 give 0.9 and 0.81.
  to_block(Fs, F1 * F4);
  to_block(Fp, F1 * F1 * F4);
}

// Mixes the two atoms' parameters: geometric means for a, b, c, whose products must not be
// negative, and arithmetic means for l1 and l2. The references oai[3] and oaj[3] stay separate,
// one per atom.
template <class T>
void bm_bo_corr_pair(T* Fs, T* Fp, const double* oai, const double* oaj, int Vi, int Vj,
                     bm_arg<T> bo, bm_arg<T> xi, bm_arg<T> xj, int flag, int order) {
  const double a = std::sqrt(oai[5] * oaj[5]), b = std::sqrt(oai[6] * oaj[6]),
               c = std::sqrt(oai[7] * oaj[7]);
  const double l1 = flag ? (oai[8] + oaj[8]) / 2 : 0, l2 = flag ? (oai[9] + oaj[9]) / 2 : 0;
  bm_bo_corr(Fs, Fp, order, bo, xi, xj, Vi, Vj, oai[3], oaj[3], l1, l2, a, b, c);
}

// Prints the analytic derivatives of Fs and Fp, each followed in brackets by its difference from a
// central difference, which should be close to 0.
void bm_bo_corr_check(const double* oai, const double* oaj, int Vi, int Vj, int flag, double bo,
                      double xi, double xj) {
  double Fs[10], Fp[10];
  bm_bo_corr_pair(Fs, Fp, oai, oaj, Vi, Vj, bo, xi, xj, flag, 2);
  std::printf("\nf=%13.10lf\n", Fs[0]);
  // The step is 2^-16, so dividing by 2h is the multiplication by 32768 below; the two must change
  // together.
  const double h = 0x1p-16;
  for (int k = 0; k < 3; ++k) {
    double p[3] = {bo, xi, xj}, m[3] = {bo, xi, xj};
    p[k] += h;
    m[k] -= h;
    double Sp[10], Pp[10], Sm[10], Pm[10];
    bm_bo_corr_pair(Sp, Pp, oai, oaj, Vi, Vj, p[0], p[1], p[2], flag, 1);
    bm_bo_corr_pair(Sm, Pm, oai, oaj, Vi, Vj, m[0], m[1], m[2], flag, 1);
    const double* an[2] = {Fs, Fp};
    const double* up[2] = {Sp, Pp};
    const double* dn[2] = {Sm, Pm};
    for (int f = 0; f < 2; ++f) {
      const double num = (up[f][0] - dn[f][0]) * 32768;
      std::printf("%sg(%d)=%14.10lf (%13.10lf)", f ? " " : "", k, an[f][1 + k], an[f][1 + k] - num);
    }
    std::printf("\n");
    for (int l = 0; l <= k; ++l) {
      for (int f = 0; f < 2; ++f) {
        // Second derivatives are checked by differencing the analytic first ones, so an error in
        // those shows up here too.
        const double num = (up[f][1 + l] - dn[f][1 + l]) * 32768;
        const double a = an[f][4 + k * (k + 1) / 2 + l];
        std::printf("%sh(%d,%d)=%14.10lf (%13.10lf)", f ? " " : "", k, l, a, a - num);
      }
      std::printf("\n");
    }
  }
}

// One counter shared by the double and bm_dual instantiations; the returned reference lets a
// caller read or reset it.
std::uint64_t& bm_bond_order_calls() {
  static std::uint64_t calls = 0;
  return calls;
}

template <class T>
void bm_bond_order(bm_bo_result<T>& r, const T* Ri, const T* Rj, const bm_ob_entry& ob,
                   const double* oai, const double* oaj, bm_arg<T> xi, bm_arg<T> xj,
                   const int32_t* ni, const int32_t* nj, int e, int f) {
  ++bm_bond_order_calls();
  // Three channels need a non-zero entry 1 on both atoms; otherwise only channel 0 exists.
  const int channels = ni[1] != 0 && nj[1] != 0 ? 3 : 1;
  r.channels = channels;
  T raw[30];
  const int oc = e > 2 ? 2 : e;
  bm_pair_decay(raw, Ri, Rj, ob, oai, oaj, channels, oc);
  // Each channel takes 1, 4 or 10 values: value, gradient, packed Hessian. At order 2 the third
  // channel starts at 20, which fills raw[30] exactly.
  const int stride = oc <= 0 ? 1 : (oc == 1 ? 4 : 10);
  Raw<T> ch[3], B;
  for (int c = 0; c < channels; ++c) {
    const T* blk = raw + c * stride;
    ch[c].v = blk[0];
    if (oc >= 1)
      for (int a = 0; a < 3; ++a) ch[c].g[a] = blk[1 + a];
    if (oc >= 2)
      for (int k = 0; k < 6; ++k) ch[c].H[k] = blk[4 + k];
    B.v += ch[c].v;
    for (int a = 0; a < 3; ++a) B.g[a] += ch[c].g[a];
    for (int k = 0; k < 6; ++k) B.H[k] += ch[c].H[k];
  }
  T Fs[10], Fp[10];
  // Orders add up because a mixed derivative, one by position and one by a sum, already needs
  // second derivatives of F.
  const int order = e + f > 2 ? 2 : e + f;
  bm_bo_corr_pair(Fs, Fp, oai, oaj, ni[3], nj[3], B.v, xi, xj, ob.flag, order);
  // add_product accumulates, so old contents must go first. Unused channels are not cleared, so
  // readers have to go by r.channels.
  for (int c = 0; c < channels; ++c)
    for (T& v : r.c[c]) v = 0;
  // Channel 0 gets B * Fs less what the others take. Raw orders 1, 0.3 and 0.2 with Fs = 0.9 and
  // Fp = 0.81 give 1.35 - 0.405 = 0.945, 0.243 and 0.162, which again sum to B * Fs = 1.35.
  add_product(r.c[0], 1, B, B, Fs, e, f);
  for (int c = 1; c < channels; ++c) {
    add_product(r.c[c], 1, ch[c], B, Fp, e, f);
    add_product(r.c[0], -1, ch[c], B, Fp, e, f);
  }
}

// Folds the channels in place over the first count entries: c[0] becomes the total and c[1] the
// sum of channels 1 and 2. Calling it twice on one result would count channels again. With a
// single channel c[0] already is the total.
template <class T>
void bm_bo_total(bm_bo_result<T>& r, int count) {
  if (r.channels < 3) return;
  for (int k = 0; k < count; ++k) {
    r.c[1][k] += r.c[2][k];
    r.c[0][k] += r.c[1][k];
  }
}

// Lists the templates once so that both scalar types get the same set; a new public template here
// needs a line in it.
#define TALVERO_BM_BOND_ORDER(T)                                                              \
  template void bm_bond_order<T>(bm_bo_result<T>&, const T*, const T*, const bm_ob_entry&,    \
                                 const double*, const double*, bm_arg<T>, bm_arg<T>,          \
                                 const int32_t*, const int32_t*, int, int);                   \
  template void bm_bo_corr_pair<T>(T*, T*, const double*, const double*, int, int, bm_arg<T>, \
                                   bm_arg<T>, bm_arg<T>, int, int);                           \
  template void bm_bo_total<T>(bm_bo_result<T>&, int);                                      \
  template void bm_bo_corr<T>(T*, T*, int, bm_arg<T>, bm_arg<T>, bm_arg<T>, int, int, double, \
                              double, double, double, double, double, double);                \
  template void bm_bo_corr_logistic<T>(T*, int, bm_arg<T>, bm_arg<T>, double, double, double); \
  template void bm_bo_corr_valence<T>(T*, int, bm_arg<T>, bm_arg<T>, int, int, double, double);
TALVERO_BM_BOND_ORDER(double)
TALVERO_BM_BOND_ORDER(bm_dual)
#undef TALVERO_BM_BOND_ORDER

} // namespace talvero
