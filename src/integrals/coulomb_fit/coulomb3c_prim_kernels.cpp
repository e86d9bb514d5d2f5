// Single-record three-centre kernels and the point-multipole kernel. The
// fit side is gathered once per fit component into a potential on the
// pair's Hermite functions; each result is then a fixed-length dot product
// with a pair block. The weighted kernels first fold the weights of one
// pair component into a single potential, so the derivative blocks cost one
// dot product each.
#include "integrals/coulomb_fit/coulomb3c_prim_kernels.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Each of the two record prefactors brings its own 2 pi^(5/2), about 34.987, while the integral
// needs it once; this factor removes the surplus one.
constexpr double kInv2Pi52Coulomb3cPrimKernels = 0.028582178201868143; // 1/(2 pi^(5/2))

// out[k] += sum_s (W1_s . block(s nb + o1 + k) + W2_s . block(s nb + o2 +
// k)), k < nk, W1_s = sum_c w1[s count + c] acc_c (likewise W2_s).
int weighted_sums(const double* w1, const double* w2, double* out, const prim_centre_rec* fit,
                  const prim_pair_rec* pair, int count, double thr, int n, int nb, int o1, int o2,
                  int nk) {
  // The potentials depend on the fit component but not on the pair component, so one evaluation
  // serves all n groups. On null nothing has been taken or added, so out keeps its earlier sums.
  double* acc = coulomb3c_fit_potentials(fit, pair, count, thr);
  if (!acc) return 1;
  const int h = gint_ncomp(pair->Lsum);
  // Two potentials back to back: the first h values collect the w1 weights, the next h the w2
  // weights.
  double* W = mem_take_doubles(2 * static_cast<i64>(h));
  const irec_dot_fn dot = irec_dot_kernels[pair->Lsum];
  for (int s = 0; s < n; ++s) {
    std::memset(W, 0, sizeof(double) * 2 * static_cast<std::size_t>(h));
    // A group whose weights are all zero for one expansion skips that expansion's nk dot products.
    bool any1 = false, any2 = false;
    for (int c = 0; c < count; ++c) {
      const double a = w1[static_cast<i64>(s) * count + c], b = w2[static_cast<i64>(s) * count + c];
      if (a != 0.0) {
        vec_axpy(W, acc + static_cast<i64>(c) * h, h, a);
        any1 = true;
      }
      if (b != 0.0) {
        vec_axpy(W + h, acc + static_cast<i64>(c) * h, h, b);
        any2 = true;
      }
    }
    // Groups lie nb blocks apart. For first derivatives (nb = 14, o1 = 2, o2 = 8, nk = 6) the sums
    // read blocks 2 to 7 and 8 to 13 of each group and pass over the two value blocks.
    const double* group = pair->buf + static_cast<i64>(s) * nb * h;
    for (int k = 0; k < nk; ++k) {
      if (any1) out[k] += dot(W, group + static_cast<i64>(o1 + k) * h);
      if (any2) out[k] += dot(W + h, group + static_cast<i64>(o2 + k) * h);
    }
  }
  // W was taken after acc, so releasing acc gives both back to the stack.
  mem(acc, 0, -1);
  return 0;
}

} // namespace

double* coulomb3c_fit_potentials(const prim_centre_rec* fit, const prim_pair_rec* pair, int count,
                                 double thr) {
  const double p = pair->p, q = fit->p;
  const double mu = p * q / (p + q);
  const double s = fit->K * pair->K * kInv2Pi52Coulomb3cPrimKernels;
  // The test comes before any stack request, so the null return leaves nothing to release. With
  // thr = 0 only a couple whose prefactor is exactly zero is dropped.
  if (thr >= std::fabs(std::sqrt(mu) * s)) return nullptr;
  const int Lp = pair->Lsum, Lf = fit->Lsum, m = Lp + Lf;
  const int hp = gint_ncomp(Lp), hf = gint_ncomp(Lf);
  // Taken before work, so that work can be released on its own while acc stays for the caller. The
  // extra double keeps the request nonzero when count is 0.
  double* acc = mem_take_doubles(static_cast<i64>(count) * hp + 1);
  // Layout: 41 doubles for the sequence of orders 0 to m, which therefore needs m <= 40, then the
  // R table, then hf doubles for one signed fit expansion.
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES + hf);
  double* seq = work;
  double* table = work + 41;
  double* ket = work + HERMITE_WORK_DOUBLES;
  const double PQ[3] = {pair->P[0] - fit->P[0], pair->P[1] - fit->P[1], pair->P[2] - fit->P[2]};
  const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
  gint_boys(seq, m, R2, mu, s);
  irec_hermite_r(table, seq, PQ, m);
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  std::memset(acc, 0, sizeof(double) * static_cast<std::size_t>(count) * hp);
  for (int c = 0; c < count; ++c) {
    // The sign goes on a copy because the fit record is const: order (1,0,0) changes sign, (1,1,0)
    // does not.
    std::memcpy(ket, fit->buf + static_cast<i64>(c) * hf, sizeof(double) * hf);
    irec_negate_odd(ket, Lf);
    irec_gather_dot(acc + static_cast<i64>(c) * hp, table, ket, codes, hp, hf);
  }
  mem(work, 0, -1);
  return acc;
}

int int2e_coulomb3c_prim_value_kernel(double* out1, double* out2, const prim_centre_rec* fit,
                                      const prim_pair_rec* pair, int count, int n, double thr) {
  double* acc = coulomb3c_fit_potentials(fit, pair, count, thr);
  if (!acc) return 1;
  const int h = gint_ncomp(pair->Lsum);
  const irec_dot_fn dot = irec_dot_kernels[pair->Lsum];
  for (int s = 0; s < n; ++s) {
    const double* group = pair->buf + static_cast<i64>(s) * 2 * h;
    for (int c = 0; c < count; ++c) {
      const double* a = acc + static_cast<i64>(c) * h;
      // Results are overwritten, with c running fastest: for count = 3, s = 2 and c = 1 land at
      // index 7.
      out1[static_cast<i64>(s) * count + c] = dot(a, group);
      out2[static_cast<i64>(s) * count + c] = dot(a, group + h);
    }
  }
  mem(acc, 0, -1);
  return 0;
}

int int2e_coulomb3c_prim_grad_kernel(const double* w1, const double* w2, double* out,
                                     const prim_centre_rec* fit, const prim_pair_rec* pair,
                                     int count, double thr, int n) {
  return weighted_sums(w1, w2, out, fit, pair, count, thr, n, 14, 2, 8, 6);
}

int int2e_coulomb3c_prim_hess_kernel(const double* w1, const double* w2, double* out,
                                     const prim_centre_rec* fit, const prim_pair_rec* pair,
                                     int count, double thr, int n) {
  // The 14 leading blocks are skipped; expansion 1 fills 14 to 34 and expansion 2 fills 35 to 55.
  return weighted_sums(w1, w2, out, fit, pair, count, thr, n, 56, 14, 35, 21);
}

// Writes m + 1 values and needs x > 0. For x = 4 they begin 0.5, -0.125, 0.09375.
void int2e_inverse_distance_series(double* out, int m, double x) {
  out[0] = 1.0 / std::sqrt(x);
  for (int k = 0; k < m; ++k) out[k + 1] = out[k] * -(2.0 * k + 1.0) / x;
}

// The two points must differ, since the series divides by their squared distance. One R table
// serves all sets; each ket component is folded into g once, and each bra set then costs one dot
// product.
void int2e_multipole_pair_kernel(double* out, const double* bra, const double* ket,
                                 const double* point1, const double* point2, int L1, int L2, int b,
                                 int count) {
  const int m = L1 + L2, h1 = gint_ncomp(L1), h2 = gint_ncomp(L2);
  const double d[3] = {point1[0] - point2[0], point1[1] - point2[1], point1[2] - point2[2]};
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES + h2 + h1);
  double* seq = work;
  double* table = work + 41;
  double* k2 = work + HERMITE_WORK_DOUBLES;
  double* g = k2 + h2;
  int2e_inverse_distance_series(seq, m, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  irec_hermite_r(table, seq, d, m);
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  const irec_dot_fn dot = irec_dot_kernels[L1];
  for (int c = 0; c < count; ++c) {
    std::memcpy(k2, ket + static_cast<i64>(c) * h2, sizeof(double) * h2);
    irec_negate_odd(k2, L2);
    // The gather adds to its target, so g must be cleared for each ket component.
    std::memset(g, 0, sizeof(double) * h1);
    irec_gather_dot(g, table, k2, codes, h1, h2);
    for (int s = 0; s < b; ++s) out[static_cast<i64>(c) * b + s] = dot(g, bra + static_cast<i64>(s) * h1);
  }
  mem(work, 0, -1);
}

} // namespace talvero
