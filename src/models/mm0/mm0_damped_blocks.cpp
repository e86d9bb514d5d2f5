// Radial damping functions and damped multipole interaction blocks.
#include "models/mm0/mm0_damped_blocks.hpp"

#include "models/mm0/mm0_tensors.hpp"
#include "numeric/kernels/damping_functions.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// Atom-row columns: damping exponents a0..a3 and the cut-off radius r0.
constexpr int kA0DampedBlocks = 10, kR0DampedBlocks = 23;
// Pair-row columns: scales c1..c3 and radii d1..d3.
constexpr int kC1 = 4, kD1 = 7;

// Every nderiv below 0 counts as 0 and every one above 2 as 2, matching the clamp in the functions
// that fill the blocks, so the copy loops below never read past what was written.
int blocks_of(int nderiv) { return nderiv <= 0 ? 1 : nderiv == 1 ? 4 : 10; }

// Twice the product over the sum, so 2 and 6 give 24 / 8 = 3, and one zero exponent makes the
// result 0.
double combined(double a, double b) { return a + b != 0.0 ? 2.0 * a * b / (a + b) : 0.0; }

// An exponent of 0 or less gives 1, also for x = 0.
double ipow(double x, int n) {
  double v = 1.0;
  for (int k = 0; k < n; ++k) v *= x;
  return v;
}

// Second-derivative component k (4..9) as its pair of Cartesian axes.
constexpr int kAxes[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};

} // namespace

void mm0_radial_peak_power(double* out, int n, int nderiv, double r, double w) {
  if (n <= 0) {
    const double e = std::exp(-w * r);
    out[0] = e;
    if (nderiv >= 1) out[1] = -w * e;
    if (nderiv >= 2) out[2] = w * w * e;
    return;
  }
  // The constant e^n is folded into the exponential. With n = 2, w = 4, r = 0.5: c = 2^2 e^0 = 4
  // and rn = 0.25, so the value is 1 and the slope 4 (2 * 0.5 - 4 * 0.25) is 0, the peak.
  const double c = ipow(w / n, n) * std::exp(n - w * r);
  const double rn1 = ipow(r, n - 1), rn = rn1 * r;
  out[0] = c * rn;
  if (nderiv >= 1) out[1] = c * (n * rn1 - w * rn);
  if (nderiv >= 2) {
    // For n = 1 the factor n (n - 1) removes this term, so no negative power of r is needed.
    const double rn2 = n >= 2 ? ipow(r, n - 2) : 0.0;
    out[2] = c * (n * (n - 1) * rn2 - 2.0 * n * w * rn1 + w * w * rn);
  }
}

void mm0_radial_shifted_power(double* out, int n, int nderiv, double r, double r0, double k,
                              double rcut) {
  // From r = rcut on neither branch runs, and these zeros make the value and both derivatives
  // vanish.
  double E[4] = {0.0, 0.0, 0.0, 0.0};
  if (rcut <= 0.0) {
    E[0] = std::exp(-k * (r - r0));
    E[1] = -k * E[0];
    E[2] = k * k * E[0];
  } else if (r < rcut) {
    // The cut-off function works in the scaled distance k (r - r0); the factors k and k^2 turn its
    // derivatives into r-derivatives.
    spf_exp_cutoff_long(E, std::min(nderiv, 2), k * (r - r0), k * (rcut - r0));
    E[1] *= k;
    E[2] *= k * k;
  }
  // Apart from a constant, (r/r0)^(k r0) r^n is the single power r^P, which gives Q1 and Q2
  // directly. r0 must be nonzero, and r too for the derivatives. Without a cut-off the product
  // peaks where P / r = k, at r = r0 + n / k.
  const double P = n + k * r0;
  const double Q = std::pow(r / r0, k * r0) * ipow(r, n);
  const double Q1 = P / r * Q, Q2 = P * (P - 1.0) / (r * r) * Q;
  out[0] = Q * E[0];
  if (nderiv >= 1) out[1] = Q1 * E[0] + Q * E[1];
  if (nderiv >= 2) out[2] = Q2 * E[0] + 2.0 * Q1 * E[1] + Q * E[2];
}

void mm0_radial_damping(double* out, const double* R, const double* p, int kind, int l,
                        int nderiv, double rcut) {
  const double r = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  const int nd = std::clamp(nderiv, 0, 2);
  double g[4] = {0.0, 0.0, 0.0, 0.0}, t[4] = {0.0, 0.0, 0.0, 0.0};
  const double w = p[0];
  switch (kind) {
  case 0:
  case 2:
    // Of the kinds built on the Tang-Toennies function, kind 0 alone looks at rcut; kind 2 ignores
    // it. Both series are taken at w r, hence the factors w and w^2 afterwards.
    if (kind == 0 && rcut > 0.0)
      spf_damped_series(g, 2 * l, nd, w * r, w * rcut);
    else
      spf_tang_toennies(g, 2 * l, nd, w * r);
    g[1] *= w;
    g[2] *= w * w;
    if (kind == 2) {
      mm0_radial_peak_power(t, 2 * l + 1, nd, r, w);
      for (int k = 0; k <= nd; ++k) g[k] += p[1] * t[k];
    }
    break;
  case 1: mm0_radial_peak_power(g, 2 * l + 1, nd, r, w); break;
  case 3:
    mm0_radial_peak_power(t, 2 * l + 1, nd, r, w);
    for (int k = 0; k <= nd; ++k) g[k] = p[1] * t[k];
    mm0_radial_peak_power(t, 2 * l + 2, nd, r, w);
    for (int k = 0; k <= nd; ++k) g[k] += p[2] * t[k];
    break;
  case 5:
    // The shifted form divides by its radius p[1], so a radius of 0 or less must take the other
    // branch, where rcut has no effect.
    if (p[1] > 0.0)
      mm0_radial_shifted_power(g, l + 1, nd, r, p[1], w, rcut);
    else
      mm0_radial_peak_power(g, 2 * l + 1, nd, r, w);
    break;
  default:
    std::printf("\n mm0: damping kind %d?\n", kind);
    run_abort();
  }
  // The value is stored before any division by r; the derivatives below need R to be nonzero.
  out[0] = g[0];
  if (nd < 1) return;
  const double u = g[1] / r;
  for (int k = 0; k < 3; ++k) out[1 + k] = u * R[k];
  if (nd < 2) return;
  // Second derivatives of a radial function: (g'' - g'/r) R_i R_j / r^2, plus g'/r on the
  // diagonal. For R = (0, 0, 2) this gives zz = g'' and xx = yy = g'/r.
  const double s = (g[2] - u) / (r * r);
  for (int k = 0; k < 6; ++k) {
    const int i = kAxes[k][0], j = kAxes[k][1];
    out[4 + k] = s * R[i] * R[j] + (i == j ? u : 0.0);
  }
}

void mm0_damped_multipole_block(double* out, const double* posA, const double* posB,
                                const double* p, int kind, int lA, int lB, double rcut,
                                int nderiv) {
  // R points from B to A, so derivatives by posB are the first derivatives with opposite sign and
  // the same second ones.
  const double R[3] = {posA[0] - posB[0], posA[1] - posB[1], posA[2] - posB[2]};
  const int d = std::clamp(nderiv, 0, 2), nb = (2 * lA + 1) * (2 * lB + 1);
  double g[10];
  mm0_radial_damping(g, R, p, kind, lA + lB, d, rcut);
  mm0_multipole_interaction_block(out, R, lA, lB, d);
  // The product rule is applied in place, so the order matters: second derivatives first, then
  // first, then the value, since each step still reads the undamped lower blocks.
  double* T = out;
  if (d >= 2)
    for (int k = 0; k < 6; ++k) {
      const int i = kAxes[k][0], j = kAxes[k][1];
      double* B = out + (4 + k) * nb;
      for (int e = 0; e < nb; ++e)
        B[e] = g[0] * B[e] + g[1 + i] * T[(1 + j) * nb + e] + g[1 + j] * T[(1 + i) * nb + e] +
               g[4 + k] * T[e];
    }
  if (d >= 1)
    for (int i = 0; i < 3; ++i) {
      double* B = out + (1 + i) * nb;
      for (int e = 0; e < nb; ++e) B[e] = g[0] * B[e] + g[1 + i] * T[e];
    }
  for (int e = 0; e < nb; ++e) T[e] *= g[0];
}

void mm0_site_multipole_charge_column(double* out, const double* posA, const double* posB,
                                      const double* typeA, const double* typeB, int LA,
                                      int nderiv) {
  const int nm = mm0_site_components(LA), nblk = blocks_of(nderiv);
  const double rcut = 0.5 * (typeA[kR0DampedBlocks] + typeB[kR0DampedBlocks]);
  // Room for ten blocks of the seven components of order 3, so LA must not exceed 3.
  double blk[10 * 7];
  for (int l = 1; l <= LA; ++l) {
    const double p[3] = {combined(typeA[kA0DampedBlocks + l], typeB[kA0DampedBlocks]), 0.0, 0.0};
    mm0_damped_multipole_block(blk, posA, posB, p, 0, l, 0, rcut, nderiv);
    // Order l starts at component l^2 - 1, because order 0 is left out: 0, 3 and 8 for l = 1, 2,
    // 3.
    for (int k = 0; k < nblk; ++k)
      for (int m = 0; m < 2 * l + 1; ++m) out[k * nm + l * l - 1 + m] = blk[k * (2 * l + 1) + m];
  }
}

void mm0_site_bond_multipole_column(double* out, const double* posA, const double* posB,
                                    const double* typeA, const double* typeB,
                                    const double* pair, int LA, int nderiv) {
  const int nm = mm0_site_components(LA), nblk = blocks_of(nderiv);
  const double rcut = 0.5 * (typeA[kR0DampedBlocks] + typeB[kR0DampedBlocks]);
  double blk[10 * 7];
  for (int l = 1; l <= LA; ++l) {
    const double c = pair[kC1 + l - 1], dl = pair[kD1 + l - 1];
    // The zeros are written out because the output is not cleared beforehand. A zero radius with a
    // nonzero scale is still computed, through the unshifted branch of kind 5.
    if (c == 0.0 && dl == 0.0) {
      for (int k = 0; k < nblk; ++k)
        for (int m = 0; m < 2 * l + 1; ++m) out[k * nm + l * l - 1 + m] = 0.0;
      continue;
    }
    const double p[3] = {combined(typeA[kA0DampedBlocks + l], typeB[kA0DampedBlocks]), dl, 0.0};
    mm0_damped_multipole_block(blk, posA, posB, p, 5, l, 0, rcut, nderiv);
    for (int k = 0; k < nblk; ++k)
      for (int m = 0; m < 2 * l + 1; ++m)
        out[k * nm + l * l - 1 + m] = c * blk[k * (2 * l + 1) + m];
  }
}

void mm0_site_pair_multipole_blocks(double* out, const double* posA, const double* posB,
                                    const double* typeA, const double* typeB, int vmm, int LA,
                                    int LB, int nderiv) {
  const int nA = mm0_site_components(LA), nB = mm0_site_components(LB), nblk = blocks_of(nderiv);
  const double rcut = 0.5 * (typeA[kR0DampedBlocks] + typeB[kR0DampedBlocks]);
  // Order pairs skipped by the vmm test below keep these zeros.
  std::fill(out, out + static_cast<std::size_t>(nblk) * nA * nB, 0.0);
  double blk[10 * 49];
  for (int lB = 1; lB <= LB; ++lB)
    for (int lA = 1; lA <= LA; ++lA) {
      // With vmm = 4 and LA = LB = 3, the pair (1, 3) is kept and (2, 3) is dropped.
      if (lA + lB > vmm) continue;
      const double p[3] = {combined(typeA[kA0DampedBlocks + lA], typeB[kA0DampedBlocks + lB]), 0.0, 0.0};
      mm0_damped_multipole_block(blk, posA, posB, p, 0, lA, lB, rcut, nderiv);
      const int wA = 2 * lA + 1, wB = 2 * lB + 1;
      // Each small wA x wB block goes into the full matrix at its orders' offsets. For LA = 3 (nA
      // = 15), lA = 2, lB = 1, mA = 0, mB = 1 the element lands at 3 + 15 * 1 = 18 of block k.
      for (int k = 0; k < nblk; ++k)
        for (int mB = 0; mB < wB; ++mB)
          for (int mA = 0; mA < wA; ++mA)
            out[static_cast<std::size_t>(k) * nA * nB + (lA * lA - 1 + mA) +
                static_cast<std::size_t>(nA) * (lB * lB - 1 + mB)] =
                blk[k * wA * wB + mA + wA * mB];
    }
}

} // namespace talvero
