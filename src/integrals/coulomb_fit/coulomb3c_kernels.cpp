// Hermite kernels of the fitted Coulomb term. Both kernels share one loop
// shape: per pair, the fit exponents of the atom in ascending order until the
// screening test fails, then (plain operator) one far-field evaluation on the
// tail record of the first failing exponent.
//
// The ket (fit) side carries the sign (-1)^(t'+u'+v'). Instead of negating a
// fit block's odd orders around every gather, every fit block the call may
// touch is negated once on entry and once on exit; sign flips are exact and
// rounding is symmetric in sign, so the result is bit-identical.
#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kQuarterPi = 0.78539816339744831; // pi/4

// -ln(thr); thr <= 0 evaluates everything exactly. The point-charge form is
// singular as mu R2 -> 0, so the test never drops below mu R2 = 1 (thr
// above 1/e, which no caller passes, acts as 1/e).
double log_threshold_coulomb3c_kernels(double thr) {
  return thr > 0.0 ? std::max(-std::log(thr), 1.0) : std::numeric_limits<double>::infinity();
}

// Negates the odd orders of every set of the fit records and their tails
// (buffer 2, the accumulators, or buffer 1, the densities).
void flip_fit_side(prim_centre_rec* fits, prim_centre_rec* tails, int nfit, int nsets,
                   bool accumulators) {
  for (int e = 0; e < nfit; ++e) {
    const int Lf = fits[e].Lsum, Lt = tails[e].Lsum;
    const int hf = gint_ncomp(Lf), ht = gint_ncomp(Lt);
    for (int s = 0; s < nsets; ++s) {
      double* f = accumulators ? fits[e].buf2 : fits[e].buf;
      double* t = accumulators ? tails[e].buf2 : tails[e].buf;
      irec_negate_odd(f + static_cast<i64>(s) * hf, Lf);
      irec_negate_odd(t + static_cast<i64>(s) * ht, Lt);
    }
  }
}

// Scaled auxiliary sequence of one (pair, fit exponent) combination, or
// false when the screening test ends the exponent loop of this pair.
bool exact_sequence(double* seq, int m, double R2, double p, double q, double K, double w,
                    double lnT) {
  const double mu = p * q / (p + q);
  if (w <= 0.0) {
    if (!(lnT > mu * R2)) return false;
    gint_boys(seq, m, R2, mu, K);
  } else {
    if (!(lnT > w * mu / (w + mu) * R2)) return false;
    gint_boys_range_separated(seq, m, R2, mu, w, K, -K);
  }
  return true;
}

// Point-charge limit of K sqrt(mu) (-2 mu)^k F_k(mu R2): independent of the
// exponents, k = 0 ... m.
void point_sequence_coulomb3c_kernels(double* seq, int m, double R2, double K) {
  seq[0] = K * std::sqrt(kQuarterPi / R2);
  for (int k = 1; k <= m; ++k) seq[k] = seq[k - 1] * -(2.0 * k - 1.0) / R2;
}

} // namespace

void int2e_coulomb3c_project_kernel(prim_centre_rec* fits, prim_centre_rec* tails,
                                    const prim_pair_rec* pairs, int nfit, int npairs, int nsets,
                                    double w, double thr) {
  if (nfit <= 0 || npairs <= 0 || nsets <= 0) return;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES);
  double* seq = work;
  double* table = work + 41;
  const double lnT = log_threshold_coulomb3c_kernels(thr);
  const double* Q = fits[0].P;

  flip_fit_side(fits, tails, nfit, nsets, true);
  for (int k = 0; k < npairs; ++k) {
    const prim_pair_rec& r = pairs[k];
    const double PQ[3] = {r.P[0] - Q[0], r.P[1] - Q[1], r.P[2] - Q[2]};
    const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
    const int Lp = r.Lsum;
    const int hp = gint_ncomp(Lp);
    int far = -1;
    for (int e = 0; e < nfit; ++e) {
      prim_centre_rec& f = fits[e];
      const int m = f.Lsum + Lp;
      if (!exact_sequence(seq, m, R2, r.p, f.p, r.K, w, lnT)) {
        if (w <= 0.0) far = e;
        break;
      }
      irec_hermite_r(table, seq, PQ, m);
      const int he = gint_ncomp(f.Lsum);
      for (int s = 0; s < nsets; ++s)
        irec_gather_dot(f.buf2 + static_cast<i64>(s) * he, table, r.buf + static_cast<i64>(s) * hp,
                        codes, he, hp);
    }
    if (far >= 0) {
      prim_centre_rec& t = tails[far];
      const int m = t.Lsum + Lp;
      point_sequence_coulomb3c_kernels(seq, m, R2, r.K);
      irec_hermite_r(table, seq, PQ, m);
      const int ht = gint_ncomp(t.Lsum);
      for (int s = 0; s < nsets; ++s)
        irec_gather_dot(t.buf2 + static_cast<i64>(s) * ht, table, r.buf + static_cast<i64>(s) * hp,
                        codes, ht, hp);
    }
  }
  flip_fit_side(fits, tails, nfit, nsets, true);
  mem(work, 0, -1);
}

void int2e_coulomb3c_contract_kernel(prim_pair_rec* pairs, prim_centre_rec* fits,
                                     prim_centre_rec* tails, int npairs, int nfit, int nsets,
                                     double w, double thr, int zero, const int* ranges) {
  if (npairs <= 0 || nsets <= 0) return;
  if (nfit <= 0) {
    if (zero != 0)
      for (int k = 0; k < npairs; ++k)
        vec_fill(pairs[k].buf2, static_cast<i64>(nsets) * gint_ncomp(pairs[k].Lsum), 0.0);
    return;
  }
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES);
  double* seq = work;
  double* table = work + 41;
  const double lnT = log_threshold_coulomb3c_kernels(thr);
  const double* Q = fits[0].P;

  flip_fit_side(fits, tails, nfit, nsets, false);
  for (int k = 0; k < npairs; ++k) {
    prim_pair_rec& r = pairs[k];
    const double PQ[3] = {r.P[0] - Q[0], r.P[1] - Q[1], r.P[2] - Q[2]};
    const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
    const int Lp = r.Lsum;
    const int hp = gint_ncomp(Lp);
    if (zero != 0) vec_fill(r.buf2, static_cast<i64>(nsets) * hp, 0.0);
    int far = -1;
    for (int e = 0; e < nfit; ++e) {
      const prim_centre_rec& f = fits[e];
      const int m = f.Lsum + Lp;
      if (!exact_sequence(seq, m, R2, r.p, f.p, r.K, w, lnT)) {
        if (w <= 0.0) far = e;
        break;
      }
      irec_hermite_r(table, seq, PQ, m);
      const int he = gint_ncomp(f.Lsum);
      const int s0 = ranges ? ranges[2 * e] : 0, s1 = ranges ? ranges[2 * e + 1] : nsets;
      for (int s = s0; s < s1; ++s)
        irec_gather_dot(r.buf2 + static_cast<i64>(s) * hp, table, f.buf + static_cast<i64>(s) * he,
                        codes, hp, he);
    }
    if (far >= 0) {
      const prim_centre_rec& t = tails[far];
      const int m = t.Lsum + Lp;
      point_sequence_coulomb3c_kernels(seq, m, R2, r.K);
      irec_hermite_r(table, seq, PQ, m);
      const int ht = gint_ncomp(t.Lsum);
      const int* tr = ranges ? ranges + 2 * (nfit + far) : nullptr;
      const int s0 = tr ? tr[0] : 0, s1 = tr ? tr[1] : nsets;
      for (int s = s0; s < s1; ++s)
        irec_gather_dot(r.buf2 + static_cast<i64>(s) * hp, table, t.buf + static_cast<i64>(s) * ht,
                        codes, hp, ht);
    }
  }
  flip_fit_side(fits, tails, nfit, nsets, false);
  mem(work, 0, -1);
}

void int2e_coulomb3c_grad_kernel(prim_centre_rec* fits, prim_centre_rec* tails,
                                 const prim_pair_rec* pairs, double* out, int nfit, int npairs,
                                 double w, double thr, int nsets, int ncomp) {
  vec_fill(out, ncomp, 0.0);
  if (nfit <= 0 || npairs <= 0 || nsets <= 0 || ncomp <= 0) return;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES + kCartTripleCount);
  double* seq = work;
  double* table = work + 41;
  double* scratch = work + HERMITE_WORK_DOUBLES;
  const double lnT = log_threshold_coulomb3c_kernels(thr);
  const double* Q = fits[0].P;

  // Contracts the R table with the (sign-flipped) fit density of the record
  // into the potential on the pair's Hermite functions, once per set, and
  // dots it with every pair block of that set: the same sum as gathering
  // each pair block against the table, for one gather instead of ncomp.
  const auto contract = [&](const prim_pair_rec& r, const prim_centre_rec& f) {
    const int hf = gint_ncomp(f.Lsum), hp = gint_ncomp(r.Lsum);
    const irec_dot_fn dot = irec_dot_kernels[r.Lsum];
    for (int s = 0; s < nsets; ++s) {
      vec_fill(scratch, hp, 0.0);
      irec_gather_dot(scratch, table, f.buf + static_cast<i64>(s) * hf, codes, hp, hf);
      const double* blocks = r.buf + static_cast<i64>(s) * ncomp * hp;
      for (int x = 0; x < ncomp; ++x) out[x] += dot(blocks + static_cast<i64>(x) * hp, scratch);
    }
  };

  flip_fit_side(fits, tails, nfit, nsets, false);
  for (int k = 0; k < npairs; ++k) {
    const prim_pair_rec& r = pairs[k];
    const double PQ[3] = {r.P[0] - Q[0], r.P[1] - Q[1], r.P[2] - Q[2]};
    const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
    const int Lp = r.Lsum;
    int far = -1;
    for (int e = 0; e < nfit; ++e) {
      const int m = fits[e].Lsum + Lp;
      if (!exact_sequence(seq, m, R2, r.p, fits[e].p, r.K, w, lnT)) {
        if (w <= 0.0) far = e;
        break;
      }
      irec_hermite_r(table, seq, PQ, m);
      contract(r, fits[e]);
    }
    if (far >= 0) {
      const int m = tails[far].Lsum + Lp;
      point_sequence_coulomb3c_kernels(seq, m, R2, r.K);
      irec_hermite_r(table, seq, PQ, m);
      contract(r, tails[far]);
    }
  }
  flip_fit_side(fits, tails, nfit, nsets, false);
  mem(work, 0, -1);
}

} // namespace talvero
