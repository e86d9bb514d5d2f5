// The exchange-correlation functional at one point: screening, exchange of
// both spins, correlation, the local nonlocal-correlation term and the chain
// rule back to the raw variables.
#include "dft/functionals/xc_evaluator.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "dft/functionals/xc_correlation.hpp"
#include "dft/functionals/xc_exchange.hpp"
#include "dft/functionals/xc_range_separated.hpp"
#include "dft/functionals/xc_screening.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

namespace {

// Exchange of one spin channel by the exchange code; 0 for codes without a
// DFT exchange form here.
double exchange_one_spin(const functional_rec& f, const double* x, double* d1, double* d2,
                         double* d3, int order) {
  // The kernels take their arguments in different orders, so a new case must follow its own
  // kernel's signature. Kernels add into the blocks and rely on the caller to clear them first.
  // Codes 12 and 17 share one form, with the parameter fixed at 0 for code 12, and codes 32 and 33
  // differ only in the 0/1 flag. An unlisted code leaves the blocks untouched, so this channel
  // contributes nothing.
  switch (f.x_code) {
    case 1: return xc_x_slater(x, d1, d2, d3, order);
    case 2: return xc_x_pbe(x, d1, d2, d3, order);
    case 4: return xc_x_mpbe(x, d1, d2, d3, order);
    case 5: return xc_x_gga_s2(d1, d2, d3, x, f.rpw86, xc_x_rpw86_enhancement, order);
    case 8: return xc_x_b88(x, d1, d2, d3, f.p, order);
    case 9: return xc_x_bpbe(x, d1, d2, d3, f.p, order);
    case 10: return xc_x_optx(x, d1, d2, d3, order);
    case 12: return xc_x_lda_times_pbe(d1, d2, d3, x, f.p, order, 0.0);
    case 13: return xc_x_b88_variant_a(x, d1, d2, d3, f.p, order);
    case 16: return xc_x_as(d1, d2, d3, x, order, f.x_param);
    case 17: return xc_x_lda_times_pbe(d1, d2, d3, x, f.p, order, f.x_param);
    case 18: return xc_x_a1pbe(d1, d2, d3, x, order, f.x_param);
    case 32: return xc_x_lpbe(d1, d2, d3, x, 0, order, f.x_param);
    case 33: return xc_x_lpbe(d1, d2, d3, x, 1, order, f.x_param);
    default: return 0.0;
  }
}

// Local term c S^(5/4) of the VV1 nonlocal correlation (no third derivative).
double xc_vv1_local_term(double s, double q, double* d1a, double* d1b, double* d2aa,
                         double* d2ab, double* d2bb, int order) {
  const double c = 0.3160127205947683 / (q * q * q);
  // Two square roots give S^(1/4). With c = 1 and s = 16 this is 2, the energy is 16 * 2 = 32, the
  // first derivative 2.5 and the second 0.3125 * 2 / 16 = 0.0390625.
  const double s14 = std::sqrt(std::sqrt(s));
  if (order >= 1) {
    // The term depends on the spins only through S = rho_a + rho_b, so the derivative with respect
    // to either density is the same number.
    const double g = 1.25 * c * s14;
    d1a[0] += g;
    d1b[0] += g;
  }
  if (order >= 2) {
    // 0.3125 is 1.25 / 4. The power S^(-3/4) is formed as S^(1/4) / S, which needs s > 0, and the
    // same value goes into the aa, ab and bb blocks.
    const double h = 0.3125 * c * s14 / s;
    d2aa[0] += h;
    d2ab[0] += h;
    d2bb[0] += h;
  }
  return c * s * s14;
}

// Local term beta S of the VV10-type nonlocal correlation.
double xc_vv10_local_term(double s, double b, double* d1a, double* d1b, int order) {
  // The energy is linear in S, so beta is also its derivative for both spins and all higher
  // derivatives vanish. This is why no second-order block is passed in.
  const double beta = (1.0 / 32.0) * std::pow(3.0 / (b * b), 0.75);
  if (order >= 1) {
    d1a[0] += beta;
    d1b[0] += beta;
  }
  return beta * s;
}

// Whether the screening records of both spins up to order n are those of
// the identity: screened density derivative 1 with respect to its own
// density, weight 1, every other derivative 0. One-variable records hold
// the derivatives by order, two-variable ones at xc_pair_index.
bool screens_are_identity(const double* fa, const double* fb, const double* na,
                          const double* nb, int n) {
  // Index 0 is skipped because it holds the screened density itself, not a derivative. The
  // comparisons are exact on purpose: the slightest deviation, or a NaN, gives false and sends the
  // point through the chain rule.
  for (const double* f : {fa, fb})
    for (int k = 1; k <= n; ++k)
      if (f[k] != (k == 1 ? 1.0 : 0.0)) return false;
  for (const double* w : {na, nb})
    for (int k = 0; k <= n; ++k)
      if (w[k] != (k == 0 ? 1.0 : 0.0)) return false;
  return true;
}

// Same test for the two-variable records, where the derivatives with respect to the other spin's
// density must vanish as well. One index, own, serves both records, so each spin's record counts
// its own density first.
bool pair_screens_are_identity(const double* fa, const double* fb, const double* na,
                               const double* nb, int n) {
  const int len = xc_pair_len(n), own = xc_pair_index(1, 0);
  for (const double* f : {fa, fb})
    for (int i = 1; i < len; ++i)
      if (f[i] != (i == own ? 1.0 : 0.0)) return false;
  for (const double* w : {na, nb})
    for (int i = 0; i < len; ++i)
      if (w[i] != (i == 0 ? 1.0 : 0.0)) return false;
  return true;
}

} // namespace

// The order of the steps matters. The blocks are cleared before anything adds to them, exchange is
// scaled before correlation joins it, and the chain rule runs last because it converts the
// finished sum from screened to raw variables. The energies need no such conversion and are final
// once stored.
void xc_functional_eval(double* ex, double* ec, double* d1a, double* d1b, double* d2aa,
                        double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
                        double* d3bbb, const double* in_a, const double* in_b,
                        const functional_rec* fr, int order) {
  const functional_rec& f = *fr;
  const int n = order < 0 ? 0 : (order > 3 ? 3 : order);
  const double c0 = f.zero[0], c1 = f.zero[1], floor = f.rho_floor;
  // A positive second threshold selects screening in which each spin's record depends on both
  // densities. The two record layouts differ, so the identity test and the chain rule below must
  // branch on the same flag.
  const bool coupled = c1 > 0.0;

  // 1. Screening records: F (screened density), N (gradient weight).
  double fa[15], fb[15], na[10], nb[10];
  if (coupled) {
    xc_screen_pair(fa, fb, na, nb, n, in_a[0], in_b[0], c0, c1, floor);
  } else {
    xc_screen_density_smooth(fa, in_a[0], c0, floor);
    xc_screen_density_smooth(fb, in_b[0], c0, floor);
    xc_screen_weight(na, in_a[0], c0);
    xc_screen_weight(nb, in_b[0], c0);
  }
  // The kernels see only these screened inputs. The raw density is replaced by F and the raw
  // gradient multiplied by N; the raw inputs are needed again only in the chain rule.
  const double xa[4] = {fa[0], na[0] * in_a[1], na[0] * in_a[2], na[0] * in_a[3]};
  const double xb[4] = {fb[0], nb[0] * in_b[1], nb[0] * in_b[2], nb[0] * in_b[3]};

  // 2. Clear the blocks of the requested orders.
  xc_blocks_clear(n, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb);

  // 3, 4. Exchange per spin channel, then the exchange scale.
  double x = exchange_one_spin(f, xa, d1a, d2aa, d3aaa, n) +
             exchange_one_spin(f, xb, d1b, d2bb, d3bbb, n);
  // Scaling here, while the blocks hold exchange alone, keeps x_scale off the correlation. The
  // mixed blocks d2ab, d3aab and d3abb are left out because exchange acts within one spin and has
  // not written to them.
  if (f.x_scale != 1.0) {
    const double s = f.x_scale;
    x *= s;
    auto scale = [s](double* d, int len) {
      for (int i = 0; i < len; ++i) d[i] *= s;
    };
    if (n >= 1) { scale(d1a, xc_d1_len); scale(d1b, xc_d1_len); }
    if (n >= 2) { scale(d2aa, xc_d2_len); scale(d2bb, xc_d2_len); }
    if (n >= 3) { scale(d3aaa, xc_d3_len); scale(d3bbb, xc_d3_len); }
  }
  *ex = x;

  // 5. Correlation pieces (they add into the blocks).
  const double w = f.p[2];
  double c = 0.0;
  // The second-to-last argument of xc_lsd_correlation picks the uniform-gas form: 0 for code 1, 1
  // for code 2 and 2 for code 8. A code without a case leaves c at 0 and the blocks with exchange
  // only.
  switch (f.c_code) {
    case 1:
      c = xc_lsd_correlation(xa, xb, d1a, d1b, d2aa, d2ab, 1.0, d2bb, d3aaa, d3aab, d3abb,
                             d3bbb, 0, n);
      break;
    case 2:
      c = xc_lsd_correlation(xa, xb, d1a, d1b, d2aa, d2ab, 1.0, d2bb, d3aaa, d3aab, d3abb,
                             d3bbb, 1, n);
      break;
    case 3:
      c = xc_pbe_correlation(xa, xb, d1a, d1b, d2aa, d2ab, 1.0, d2bb, d3aaa, d3aab, d3abb,
                             d3bbb, n);
      break;
    case 4:
      c = xc_lyp(xa, xb, d1a, d1b, d2aa, d2ab, 1.0, d2bb, d3aaa, d3aab, d3abb, d3bbb, n);
      break;
    case 5:
      // Here w scales only the gradient term; the uniform-gas part keeps its full weight.
      c = xc_pbe_correlation(xa, xb, d1a, d1b, d2aa, d2ab, w, d2bb, d3aaa, d3aab, d3abb, d3bbb,
                             n);
      break;
    case 6:
      c = xc_lyp(xa, xb, d1a, d1b, d2aa, d2ab, w, d2bb, d3aaa, d3aab, d3abb, d3bbb, n);
      // The local part fills up the weight that LYP leaves: w = 0.81 gives 0.81 LYP + 0.19 VWN
      // (RPA). Where xc_lyp returns 0 because one spin density is too small, just the (1 - w)
      // local share remains.
      c += xc_lsd_correlation(xa, xb, d1a, d1b, d2aa, d2ab, 1.0 - w, d2bb, d3aaa, d3aab, d3abb,
                              d3bbb, 1, n);
      break;
    case 7:
      c = xc_lyp(xa, xb, d1a, d1b, d2aa, d2ab, w, d2bb, d3aaa, d3aab, d3abb, d3bbb, n);
      c += xc_lsd_correlation(xa, xb, d1a, d1b, d2aa, d2ab, 1.0 - w, d2bb, d3aaa, d3aab, d3abb,
                              d3bbb, 0, n);
      break;
    case 8:
      c = xc_lsd_correlation(xa, xb, d1a, d1b, d2aa, d2ab, 1.0, d2bb, d3aaa, d3aab, d3abb,
                             d3bbb, 2, n);
      break;
    case 9:
      c = xc_lyp_local(xa, xb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, n);
      break;
    default:
      break;
  }

  // 6. Local term of the nonlocal correlation, at the screened densities.
  if (f.np != 0) {
    // This uses screened densities, so its derivatives must be in the blocks before the chain rule
    // runs.
    const double s = xa[0] + xb[0];
    if (f.nl_vv1 == 1)
      c += xc_vv1_local_term(s, f.nl_param1, d1a, d1b, d2aa, d2ab, d2bb, n);
    else
      c += xc_vv10_local_term(s, f.vv_b, d1a, d1b, n);
  }
  *ec = c;

  // 7. Derivatives with respect to the raw variables. Where both screens are
  // the identity (densities far above the thresholds) the chain rule
  // changes nothing and is passed over.
  if (coupled ? pair_screens_are_identity(fa, fb, na, nb, n)
              : screens_are_identity(fa, fb, na, nb, n))
    return;
  // The raw inputs are passed along with the records because N depends on the density:
  // differentiating N times the gradient by the density leaves the raw gradient as a factor.
  if (coupled)
    xc_screen_pair_chain_rule(d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, in_a, in_b,
                              fa, fb, na, nb, n);
  else
    xc_screen_chain_rule(d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, in_a, in_b, fa,
                         fb, na, nb, n);
}

// ---------------------------------------------------------------------------

namespace {

// One row per non-empty subset: member[s][c] is 1 when component c belongs to subset s, and
// weight[s] is the sign of that subset. Rows from count on are zero and unused.
struct SubsetTable {
  int count;
  signed char member[15][4];
  signed char weight[15];
};

// Indexed by n - 1, with 2^n - 1 rows in use. For n = 2 the rows give E(A+B) - E(A) - E(B); for n
// = 3 single components and the full set count +1 and pairs -1.
constexpr SubsetTable kSubsets[4] = {
    {1, {{1, 0, 0, 0}}, {1}},
    {3, {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}}, {-1, -1, 1}},
    {7,
     {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 0, 0}, {1, 0, 1, 0}, {0, 1, 1, 0},
      {1, 1, 1, 0}},
     {1, 1, 1, -1, -1, -1, 1}},
    {15,
     {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 1, 0, 0}, {1, 0, 1, 0},
      {0, 1, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0}, {1, 1, 0, 1},
      {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}},
     {-1, -1, -1, -1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, 1}},
};

// Length of the energy plus all blocks up to each order: 1, then 1 + 2*4 = 9, then 9 + 10 + 16 +
// 10 = 45, then 45 + 20 + 40 + 40 + 20 = 165.
constexpr int kResultLen[4] = {1, 9, 45, 165};

} // namespace

void xc_functional_subset_sum(const functional_rec* f, const double* components, double* energy,
                              double* d1a, double* d1b, double* d2aa, double* d2ab, double* d2bb,
                              double* d3aaa, double* d3aab, double* d3abb, double* d3bbb,
                              int order, int n) {
  const int ord = order < 0 ? 0 : (order > 3 ? 3 : order);
  const int len = kResultLen[ord];
  // One allocation holds the running sum and the result of the current subset. It comes from the
  // memory stack, so any return added below must release it first.
  double* work = static_cast<double*>(mem(nullptr, 2 * len * sizeof(double), 1));
  double* acc = work;
  double* res = work + len;
  // Clearing the sum also supplies the zero result when n lies outside 1..4 and the loop is
  // skipped.
  for (int i = 0; i < len; ++i) acc[i] = 0.0;

  if (n >= 1 && n <= 4) {
    const SubsetTable& tab = kSubsets[n - 1];
    // Block offsets inside a result vector.
    double* r1a = res + 1;
    // Each offset is the previous one plus that block's length (1 + 4 = 5, 5 + 4 = 9, 9 + 10 =
    // 19). They must agree with kResultLen and with the order and lengths of the copy loop at the
    // end.
    double* r1b = res + 5;
    double* r2aa = res + 9;
    double* r2ab = res + 19;
    double* r2bb = res + 35;
    double* r3aaa = res + 45;
    double* r3aab = res + 65;
    double* r3abb = res + 105;
    double* r3bbb = res + 145;
    for (int s = 0; s < tab.count; ++s) {
      // Density and gradient are both linear in the components, so all four numbers simply add.
      double in[4] = {0.0, 0.0, 0.0, 0.0};
      for (int c = 0; c < n; ++c)
        if (tab.member[s][c])
          for (int k = 0; k < 4; ++k) in[k] += components[4 * c + k];
      double ex = 0.0, ec = 0.0;
      // The same input serves as both spins, so the components are densities of one spin and the
      // total density is twice their sum. Blocks above the order are passed as null, since the
      // work vector has no room for them. The evaluator clears the others on each call, so res
      // needs no reset between subsets.
      xc_functional_eval(&ex, &ec, ord >= 1 ? r1a : nullptr, ord >= 1 ? r1b : nullptr,
                         ord >= 2 ? r2aa : nullptr, ord >= 2 ? r2ab : nullptr,
                         ord >= 2 ? r2bb : nullptr, ord >= 3 ? r3aaa : nullptr,
                         ord >= 3 ? r3aab : nullptr, ord >= 3 ? r3abb : nullptr,
                         ord >= 3 ? r3bbb : nullptr, in, in, f, ord);
      res[0] = ex + ec;
      const double w = tab.weight[s];
      for (int i = 0; i < len; ++i) acc[i] += w * res[i];
    }
  }

  *energy = acc[0];
  double* out[9] = {d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb};
  constexpr int lens[9] = {4, 4, 10, 16, 10, 20, 40, 40, 20};
  // Only blocks within the order are copied, so the caller's higher ones stay untouched. The copy
  // overwrites the caller's values, unlike the kernels, which add.
  const int nblocks = ord == 0 ? 0 : ord == 1 ? 2 : ord == 2 ? 5 : 9;
  int off = 1;
  for (int b = 0; b < nblocks; ++b) {
    for (int i = 0; i < lens[b]; ++i) out[b][i] = acc[off + i];
    off += lens[b];
  }
  mem(work, 0, -1);
}

// ---------------------------------------------------------------------------
// Ein(x).

namespace {

constexpr double kEulerGamma = 0.5772156649015329;

// Taylor coefficients of Ein at c = 0.5, 1.5, 2.5 (degree 14).
constexpr double kEinTaylor[3][15] = {
    {0.44384207911774837, 0.7869386805747332, -0.18040802086209973, 0.038367141245255164,
     -0.007006490225163295, 0.001101540031717381, -0.00015109266477165322,
     1.832922702417006e-05, -1.9903010763931676e-06, 1.9544122293180485e-07,
     -1.750702110053277e-08, 1.4412038030854051e-09, -1.0972833462084896e-10,
     7.769337938306272e-12, -5.140526672809149e-13},
    {1.08270035541633, 0.5179132265677134, -0.0982610221397612, 0.018879325378957222,
     -0.00324160268535556, 0.0004892427646983552, -6.519953580609564e-05,
     7.74230615527822e-06, -8.270238262200037e-07, 8.016358986826603e-08,
     -7.1056935762304514e-09, 5.798936512248942e-10, -4.383051152080019e-11,
     3.084242320067499e-12, -2.0297999664146977e-13},
    {1.5184213146459578, 0.36716600055044046, -0.05701620038530834, 0.009731986861155636,
     -0.0015515127479483778, 0.00022286741726381824, -2.8686362074662312e-05,
     3.320641709416062e-06, -3.47889294487102e-07, 3.3212270950022955e-08,
     -2.908247499691378e-09, 2.349836324044204e-10, -1.761392247012925e-11,
     1.230775777830424e-12, -8.051483426654811e-14},
};

// Evaluates from the highest power down, with d the distance from the expansion centre. Callers
// keep |d| at or below 0.5; there the last term of the first row is at most about 3e-17, which is
// why degree 14 is enough.
double horner15(const double* a, double d) {
  double s = a[14];
  for (int k = 13; k >= 0; --k) s = s * d + a[k];
  return s;
}

// e^x E1(x) for x > 3 by the continued fraction
// E1(x) = e^-x / (x + 1 - 1/(x + 3 - 4/(x + 5 - ...))) (modified Lentz).
double scaled_e1(double x) {
  constexpr double tiny = 1e-300;
  double b = x + 1.0;
  // The huge start value makes an / cc vanish in the first pass, so cc begins as b. For x = 4, h
  // starts at 1/5; the first pass gives d = 1/6.8 and cc = 7, and h becomes 7/34 = 0.20588, equal
  // to 1/(5 - 1/7).
  double cc = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 300; ++i) {
    const double an = -static_cast<double>(i) * i;
    b += 2.0;
    d = 1.0 / (an * d + b);
    cc = b + an / cc;
    const double del = cc * d;
    h *= del;
    // The tolerance is finer than the spacing of doubles near 1, so the loop ends early only when
    // del is exactly 1.
    if (std::fabs(del - 1.0) < 1e-17) break;
  }
  return h;
}

} // namespace

double spf_exp_integral_ein(double x) {
  if (x < 0.0) return 0.0;
  // Each polynomial covers one unit interval about its centre, so x = 0.25 gives d = -0.25. Near
  // zero this avoids the logarithm, whose divergence would have to cancel against that of E1.
  if (x <= 1.0) return horner15(kEinTaylor[0], x - 0.5);
  if (x <= 2.0) return horner15(kEinTaylor[1], x - 1.5);
  if (x <= 3.0) return horner15(kEinTaylor[2], x - 2.5);
  // Beyond 48, E1(x) is below 1e-22, far under the rounding error of ln x + gamma (about 4.4
  // there), so the last return drops it.
  if (x <= 48.0) return std::log(x) + kEulerGamma + std::exp(-x) * scaled_e1(x);
  return std::log(x) + kEulerGamma;
}

} // namespace talvero
