// Central-difference checks of the orbital centres and sphere masks.
#include "analysis/mbf_orbitals/mbfx_sphere_mask_checks.hpp"

#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The error of a central difference falls with the square of the step, so 1e-4 leaves about 1e-8
// times the third derivative, near the last digit printed.
constexpr double kMaskFdStep = 1e-4;       // coordinates, coefficients, residual weights
// With so small a step rounding dominates instead: an error of 2e-16 in the difference of two
// centres, divided by 2e-8, already shows as 1e-8 in the derivative.
constexpr double kMaskFdWeightStep = 1e-8; // weights of the re-solved centre
constexpr char kMaskAxis[3] = {'x', 'y', 'z'};

// Index into the packed lower triangle of a symmetric matrix, in either order of k and l: (1, 0)
// and (0, 1) both give 1, (2, 1) gives 4. A 3 x 3 matrix takes 6 entries, hence the stride of 6
// between the residual components in K.
inline int mchk_packed(int k, int l) { return k >= l ? k * (k + 1) / 2 + l : l * (l + 1) / 2 + k; }

// Inverse of the dense 3 x 3 A ((k, l) at 3k + l) by cofactors; false when
// singular.
bool mchk_inverse3(double* Ai, const double* A) {
  // Cofactors of the first row. They serve twice: expanded along that row they give the
  // determinant, and divided by it they form the first column of the inverse.
  const double c00 = A[4] * A[8] - A[5] * A[7], c01 = A[5] * A[6] - A[3] * A[8],
               c02 = A[3] * A[7] - A[4] * A[6];
  const double det = A[0] * c00 + A[1] * c01 + A[2] * c02;
  // Only an exact zero, an infinity or a NaN counts as singular; a tiny determinant still passes
  // and gives large entries.
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double q = 1.0 / det;
  Ai[0] = c00 * q;
  Ai[3] = c01 * q;
  Ai[6] = c02 * q;
  Ai[1] = (A[2] * A[7] - A[1] * A[8]) * q;
  Ai[4] = (A[0] * A[8] - A[2] * A[6]) * q;
  Ai[7] = (A[1] * A[6] - A[0] * A[7]) * q;
  Ai[2] = (A[1] * A[5] - A[2] * A[4]) * q;
  Ai[5] = (A[2] * A[3] - A[0] * A[5]) * q;
  Ai[8] = (A[0] * A[4] - A[1] * A[3]) * q;
  return true;
}

void mchk_print_row(const char* label, const double* v, int count) {
  if (!run_state.master) return;
  std::printf("%s", label);
  out_print_matrix(v, 1, count, 0);
}

// The second weight derivatives of r at fixed X: column c of atom b is
// d^2 r / dw_b dw_c = (f2_c rww_b + f2_b rww_c)/2.
void mchk_residual_pp(double* pp, const double* rww, const double* f2, int b, int m) {
  // rww_b alone is not a second derivative: it lacks the factor f2 of the other atom, which enters
  // here. Swapping b and c leaves the sum unchanged, and for c = b the two halves add up to f2_b
  // rww_b.
  for (int c = 0; c < m; ++c)
    for (int k = 0; k < 3; ++k)
      pp[3 * c + k] = 0.5 * (f2[c] * rww[3 * b + k] + f2[b] * rww[3 * c + k]);
}

// d^2 X* / dw_b dw_c for every c (3 x m into out) at the solved centre X:
// -J^-1 [Jw_c dX_b + Jw_b dX_c + K(dX_b, dX_c) + d^2 r/dw_b dw_c], with Jw
// the fixed-centre weight derivatives of J and K the second derivatives of
// r. Zero when J is singular.
void mchk_centre_second(double* out, int b, const double* X, const double* dX, const double* xyz,
                        const double* w, double a, double d, int m, double* scratch) {
  // The caller provides 19 m doubles: 3 m each for rw, rww and pp, m for f2 and 9 m for dJ.
  double* rw = scratch;
  double* rww = rw + 3 * m;
  double* f2 = rww + 3 * m;
  double* dJ = f2 + m;
  double* pp = dJ + 9 * m;
  double r[3], J[9], K[18], Ji[9];
  mbfx_centre_residual(r, J, K, X, xyz, w, a, d, m);
  mbfx_residual_weight_derivs(rw, rww, f2, dJ, X, xyz, w, a, d, m);
  mchk_residual_pp(pp, rww, f2, b, m);
  const bool ok = mchk_inverse3(Ji, J);
  for (int c = 0; c < m; ++c) {
    // t collects what remains when r(X*(w), w) = 0 is differentiated by w_b and then by w_c, apart
    // from the term J d^2X*. Solving for that term gives the product with -J^-1 below.
    double t[3];
    for (int k = 0; k < 3; ++k) {
      t[k] = pp[3 * c + k];
      for (int l = 0; l < 3; ++l) {
        t[k] += dJ[9 * c + 3 * k + l] * dX[3 * b + l] + dJ[9 * b + 3 * k + l] * dX[3 * c + l];
        // l and p both run over all three axes although K is packed, because dX_b and dX_c differ
        // and each off-diagonal element of K is needed once for (l, p) and once for (p, l).
        for (int p = 0; p < 3; ++p)
          t[k] += K[6 * k + mchk_packed(l, p)] * dX[3 * b + l] * dX[3 * c + p];
      }
    }
    for (int k = 0; k < 3; ++k) {
      double s = 0.0;
      for (int l = 0; l < 3; ++l) s -= Ji[3 * k + l] * t[l];
      out[3 * c + k] = ok ? s : 0.0;
    }
  }
}

} // namespace

// Short form of the centre solver for the displaced weights: it asks for f, g and the first
// derivatives dX only, with null for the other outputs. X carries a centre in and the solved one
// out, and the solver's result is passed on.
int mbfx_self_consistent_centre_first(double* f, double* g, double* dX, double* X,
                                      const double* xyz, const double* w, double a, double d,
                                      int m) {
  return mbfx_self_consistent_centre(f, g, nullptr, dX, nullptr, nullptr, a, d, nullptr, nullptr,
                                     nullptr, X, xyz, w, m, 0);
}

// Works in two passes, since the derivative for one atom needs the sums over all of them: the
// first gathers S, T, A and Q, the second applies the quotient rule atom by atom. X stays fixed
// throughout; the response of the centre to the weights is not included. dJ may be null, while rw,
// rww and f2 are always written.
void mbfx_residual_weight_derivs(double* rw, double* rww, double* f2, double* dJ,
                                 const double* X, const double* xyz, const double* w, double a,
                                 double d, int m) {
  // Masks and their centre gradients q_b = grad f_b; S, T, A = sum w_b x_b
  // (2 f_b q_b)^T and Q = sum w_b 2 f_b q_b.
  MemDoubles area(4 * i64{m});
  // One area of 4 m doubles: m masks, then 3 m gradient components.
  double* f = area.data();
  double* q = f + m;
  double S = 0.0, T[3] = {0, 0, 0}, A[9] = {0}, Q[3] = {0, 0, 0};
  for (int b = 0; b < m; ++b) {
    mbfx_sphere_switch(f + b, q + 3 * b, X, xyz + 3 * b, a, d);
    S += f[b] * f[b] * w[b];
    for (int k = 0; k < 3; ++k) {
      T[k] += f[b] * f[b] * w[b] * xyz[3 * b + k];
      Q[k] += 2.0 * w[b] * f[b] * q[3 * b + k];
      for (int l = 0; l < 3; ++l) A[3 * k + l] += w[b] * xyz[3 * b + k] * 2.0 * f[b] * q[3 * b + l];
    }
  }
  // Without weight inside the spheres T/S has no meaning; rw, rww and dJ are then set to zero,
  // while f2 still receives the squared masks.
  const bool ok = S > 0.0 && std::isfinite(S);
  for (int b = 0; b < m; ++b) {
    const double fb2 = f[b] * f[b];
    f2[b] = fb2;
    for (int k = 0; k < 3; ++k) {
      // With r = X - T/S, dx is the distance of atom b from the weighted mean. Two atoms at x = 0
      // and 1 with unit masks and weights give S = 2, T = 1 and, for the second atom, dx = 0.5, rw
      // = -0.25 and rww = 0.25.
      const double dx = ok ? xyz[3 * b + k] - T[k] / S : 0.0;
      rw[3 * b + k] = ok ? -(fb2 / S) * dx : 0.0;
      rww[3 * b + k] = ok ? 2.0 * fb2 / (S * S) * dx : 0.0;
    }
    if (!dJ) continue;
    // J = I - A/S + T Q^T/S^2 with dS/dw_b = f_b^2, dT/dw_b = f_b^2 x_b.
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l) {
        // qb is the derivative of f_b^2 along axis l. The five terms below follow from the product
        // rule: A and S in A/S, then T, Q and S in T Q^T/S^2.
        const double qb = 2.0 * f[b] * q[3 * b + l];
        dJ[9 * b + 3 * k + l] =
            ok ? -xyz[3 * b + k] * qb / S + A[3 * k + l] * fb2 / (S * S) +
                     fb2 * xyz[3 * b + k] * Q[l] / (S * S) + T[k] * qb / (S * S) -
                     2.0 * T[k] * Q[l] * fb2 / (S * S * S)
               : 0.0;
      }
  }
}

// Moves the trial centre along one axis at a time, with the weights fixed. Differences of r test a
// column of J, and differences of J test the second derivatives K; the numerical values stand in
// parentheses beside the analytic ones. X need not solve r = 0 for this.
void mbfx_check_centre_residual(const double* X, const double* xyz, const double* w, int m,
                                double a, double d) {
  double r[3], J[9], K[18], rp[3], Jp[9], rm[3], Jm[9], Xs[3];
  mbfx_centre_residual(r, J, K, X, xyz, w, a, d, m);
  for (int k = 0; k < 3; ++k) {
    // All three coordinates are copied afresh, because the previous axis left its own coordinate
    // displaced.
    for (int p = 0; p < 3; ++p) Xs[p] = X[p];
    Xs[k] = X[k] + kMaskFdStep;
    mbfx_centre_residual(rp, Jp, nullptr, Xs, xyz, w, a, d, m);
    Xs[k] = X[k] - kMaskFdStep;
    mbfx_centre_residual(rm, Jm, nullptr, Xs, xyz, w, a, d, m);
    // The other processes drop out only here, after both residual calls, so every process makes
    // the same evaluations.
    if (!run_state.master) continue;
    const double s = 0.5 / kMaskFdStep;
    std::printf("%c: %12.8lf %12.8lf %12.8lf (%12.8lf %12.8lf %12.8lf)\n", kMaskAxis[k], J[k],
                J[3 + k], J[6 + k], (rp[0] - rm[0]) * s, (rp[1] - rm[1]) * s,
                (rp[2] - rm[2]) * s);
    // Row l of this block compares d^2 r_i / dX_k dX_l, for i = 0, 1, 2, with the change of J at
    // 3i + l. Off-diagonal pairs are tested from both sides, as (k, l) and as (l, k).
    for (int l = 0; l < 3; ++l)
      std::printf("%c%c: %12.8lf %12.8lf %12.8lf (%12.8lf %12.8lf %12.8lf)\n", kMaskAxis[k],
                  kMaskAxis[l], K[mchk_packed(k, l)], K[6 + mchk_packed(k, l)],
                  K[12 + mchk_packed(k, l)], (Jp[l] - Jm[l]) * s, (Jp[3 + l] - Jm[3 + l]) * s,
                  (Jp[6 + l] - Jm[6 + l]) * s);
  }
  if (run_state.master) std::fflush(stdout);
}

// Solves the centre at the given weights, then solves it again with each weight moved up and down.
// The centres, masks and dX columns of the two solutions yield difference quotients for the first
// derivatives of the centre, those of the masks and the second derivatives of the centre. The
// caller's X is only copied, never changed.
void mbfx_check_centre_weight_derivs(const double* X, const double* xyz, const double* w, int m,
                                     double a, double d) {
  if (m < 1) return;
  // f, g, dX at the solution; fp, gp, dXp and fm, gm, dXm at w_b +- h; the
  // weights; the second derivatives and their scratch.
  // scratch of mchk_centre_second: rw, rww, f2, dJ and pp (19 per atom).
  MemDoubles area(3 * 7 * i64{m} + m + 3 * i64{m} + 3 * i64{m} + 19 * i64{m});
  double* f = area.data();
  double* g = f + m;
  double* dX = g + 3 * m;
  double* fp = dX + 3 * m;
  double* gp = fp + m;
  double* dXp = gp + 3 * m;
  double* fm = dXp + 3 * m;
  double* gm = fm + m;
  double* dXm = gm + 3 * m;
  double* ws = dXm + 3 * m;
  double* d2 = ws + m;
  double* dev = d2 + 3 * m;
  double* scratch = dev + 3 * m;
  double Xc[3] = {X[0], X[1], X[2]}, Xp[3], Xm[3];
  mbfx_self_consistent_centre(f, g, nullptr, dX, nullptr, nullptr, a, d, nullptr, nullptr, nullptr,
                              Xc, xyz, w, m, 1);
  mchk_print_row("w:     ", f, m);
  double worst = 0.0;
  for (int b = 0; b < m; ++b) {
    for (int c = 0; c < m; ++c) ws[c] = w[c];
    // Both displaced solutions set out from the solved centre Xc, not from each other's result,
    // which keeps the two sides of the difference alike.
    for (int k = 0; k < 3; ++k) Xp[k] = Xm[k] = Xc[k];
    ws[b] = w[b] + kMaskFdWeightStep;
    mbfx_self_consistent_centre_first(fp, gp, dXp, Xp, xyz, ws, a, d, m);
    ws[b] = w[b] - kMaskFdWeightStep;
    mbfx_self_consistent_centre_first(fm, gm, dXm, Xm, xyz, ws, a, d, m);
    const double s = 0.5 / kMaskFdWeightStep;
    if (run_state.master)
      std::printf("xp:%3d: %11.8lf %11.8lf %11.8lf (%11.8lf %11.8lf %11.8lf)\n", b + 1,
                  dX[3 * b], dX[3 * b + 1], dX[3 * b + 2], (Xp[0] - Xm[0]) * s,
                  (Xp[1] - Xm[1]) * s, (Xp[2] - Xm[2]) * s);
    // Mask changes: difference against df_c/dw_b = g_c . dX_b.
    for (int c = 0; c < m; ++c) {
      // d2 holds the numerical mask change for now. The masks depend on the weights only through
      // the centre, so the chain rule over the three axes gives the analytic value.
      d2[c] = (fp[c] - fm[c]) * s;
      double an = 0.0;
      for (int k = 0; k < 3; ++k) an += g[3 * c + k] * dX[3 * b + k];
      dev[c] = d2[c] - an;
      worst = std::fmax(worst, std::fabs(dev[c]));
    }
    if (run_state.master) std::printf("wp:%3d:", b + 1);
    mchk_print_row("", d2, m);
    mchk_print_row("d:     ", dev, m);
    // d2 and dev are used again from here, now with 3 m entries, so the mask rows have to be
    // printed before this call.
    mchk_centre_second(d2, b, Xc, dX, xyz, w, a, d, m, scratch);
    for (int c = 0; c < 3 * m; ++c) dev[c] = (dXp[c] - dXm[c]) * s - d2[c];
    if (run_state.master) std::printf("xpp:%3d:\n", b + 1);
    out_print_matrix(d2, 3, m, 0);
    if (run_state.master) std::printf("dxpp:\n");
    out_print_matrix(dev, 3, m, 0);
  }
  // The maximum covers the mask derivatives only; deviations of the second derivatives of the
  // centre appear solely in the dxpp matrices.
  if (run_state.master) {
    std::printf("max=%7.1e\n", worst);
    std::fflush(stdout);
  }
}

// Unlike mbfx_check_centre_weight_derivs, this holds X fixed and solves nothing: the residual is
// evaluated directly at displaced weights, which allows the larger step. Only rw and dJ are
// compared; the other arrays are there to receive the remaining results of
// mbfx_centre_weight_derivs.
void mbfx_check_residual_weight_derivs(const double* X, const double* xyz, const double* w, int m,
                                       double a, double d) {
  if (m < 1) return;
  MemDoubles area(27 * i64{m});
  double* f = area.data();
  double* g = f + m;
  double* h = g + 3 * m;
  double* rw = h + 6 * m;
  double* rww = rw + 3 * m;
  double* f2 = rww + 3 * m;
  double* dJ = f2 + m;
  double* ws = dJ + 9 * m;
  mbfx_centre_weight_derivs(f, g, h, rw, rww, f2, a, d, dJ, X, xyz, w, m);
  double rp[3], Jp[9], rm[3], Jm[9], dev[9];
  const double s = 0.5 / kMaskFdStep;
  for (int b = 0; b < m; ++b) {
    for (int c = 0; c < m; ++c) ws[c] = w[c];
    ws[b] = w[b] + kMaskFdStep;
    mbfx_centre_residual(rp, Jp, nullptr, X, xyz, ws, a, d, m);
    ws[b] = w[b] - kMaskFdStep;
    mbfx_centre_residual(rm, Jm, nullptr, X, xyz, ws, a, d, m);
    // J and each block of dJ store (k, l) at 3k + l, so a single index runs through both.
    for (int p = 0; p < 9; ++p) dev[p] = (Jp[p] - Jm[p]) * s - dJ[9 * b + p];
    if (run_state.master) {
      std::printf("p:%3d: %12.8lf %12.8lf %12.8lf (%12.8lf %12.8lf %12.8lf)\n", b + 1,
                  rw[3 * b], rw[3 * b + 1], rw[3 * b + 2], (rp[0] - rm[0]) * s,
                  (rp[1] - rm[1]) * s, (rp[2] - rm[2]) * s);
      std::printf("xp:\n");
    }
    out_print_matrix(dJ + 9 * b, 3, -3, 0);
    if (run_state.master) std::printf("d:\n");
    out_print_matrix(dev, 3, -3, 0);
  }
}

// Differences the analytic first derivatives rw instead of the residual itself, so the mixed
// second derivatives need just one displaced weight at a time. The reference values come from rww
// and f2 at the undisplaced weights.
void mbfx_check_residual_weight_derivs2(const double* X, const double* xyz, const double* w,
                                        int m, double a, double d) {
  if (m < 1) return;
  // rw, rww, f2 at w and at w_b +- h; the weights; pp and its deviation.
  MemDoubles area(3 * 7 * i64{m} + m + 6 * i64{m});
  double* rw = area.data();
  double* rww = rw + 3 * m;
  double* f2 = rww + 3 * m;
  // The displaced calls write rww and f2 as well and need room for them, although only rwp and rwm
  // are read afterwards.
  double* rwp = f2 + m;
  double* rwwp = rwp + 3 * m;
  double* f2p = rwwp + 3 * m;
  double* rwm = f2p + m;
  double* rwwm = rwm + 3 * m;
  double* f2m = rwwm + 3 * m;
  double* ws = f2m + m;
  double* pp = ws + m;
  double* dev = pp + 3 * m;
  mbfx_residual_weight_derivs(rw, rww, f2, nullptr, X, xyz, w, a, d, m);
  const double s = 0.5 / kMaskFdStep;
  double worst = 0.0;
  for (int b = 0; b < m; ++b) {
    for (int c = 0; c < m; ++c) ws[c] = w[c];
    ws[b] = w[b] + kMaskFdStep;
    mbfx_residual_weight_derivs(rwp, rwwp, f2p, nullptr, X, xyz, ws, a, d, m);
    ws[b] = w[b] - kMaskFdStep;
    mbfx_residual_weight_derivs(rwm, rwwm, f2m, nullptr, X, xyz, ws, a, d, m);
    mchk_residual_pp(pp, rww, f2, b, m);
    for (int c = 0; c < 3 * m; ++c) {
      dev[c] = (rwp[c] - rwm[c]) * s - pp[c];
      worst = std::fmax(worst, std::fabs(dev[c]));
    }
    if (run_state.master) std::printf("pp:%3d:\n", b + 1);
    out_print_matrix(pp, 3, m, 0);
    if (run_state.master) std::printf("d:\n");
    out_print_matrix(dev, 3, m, 0);
  }
  if (run_state.master) {
    std::printf("max=%5.0e\n", worst);
    std::fflush(stdout);
  }
}

namespace {

// Centroid of the orbital s: X0 = sum w_b x_b / W.
void mchk_centroid(double* X0, const double* s, const double* xyz, const int* offs, int m) {
  // The weight of an atom is the sum of the squared coefficients in its block; no mask enters.
  // Weights 1 and 3 at x = 0 and 2 give W = 4, T = 6 and a centroid at 1.5. A zero orbital gives
  // the origin.
  double W = 0.0, T[3] = {0.0, 0.0, 0.0};
  for (int b = 0; b < m; ++b) {
    double w = 0.0;
    for (int u = offs[b]; u < offs[b + 1]; ++u) w += s[u] * s[u];
    W += w;
    for (int k = 0; k < 3; ++k) T[k] += w * xyz[3 * b + k];
  }
  for (int k = 0; k < 3; ++k) X0[k] = W > 0.0 ? T[k] / W : 0.0;
}

// Mask derivative by s_u from the first-order columns: for every function
// v, sum_k G2[k n + v] dXs[k n + u].
void mchk_mask_deriv(double* out, const double* G2, const double* dXs, int u, int n) {
  // Chain rule through the centre: u picks the coefficient that moves it, v the function whose
  // mask responds. Both arrays hold three rows of n, one per axis.
  for (int v = 0; v < n; ++v) {
    double t = 0.0;
    for (int k = 0; k < 3; ++k) t += G2[i64{k} * n + v] * dXs[i64{k} * n + u];
    out[v] = t;
  }
}

// Change of the centre-derivative columns B = dXs along the unit direction
// of s_u, from the second-order columns (T2 = dXs2, T4 = T2, T5 = F2,
// T6 = A2, T7 = DJ, T8 = U2; 9-row arrays with row 3l + k).
void mchk_columns_deriv(double* out, const double* B, const double* T2, const double* T4,
                        const double* T5, const double* T6, const double* T7, const double* T8,
                        int u, int n) {
  // The result must not change when mu and u are swapped, being a mixed second derivative of the
  // centre. Hence each product appears with its swapped partner at half weight, and the T2 term
  // acts on the diagonal mu = u alone.
  for (int k = 0; k < 3; ++k)
    for (int mu = 0; mu < n; ++mu) {
      double t = (mu == u ? T2[i64{k} * n + mu] : 0.0) + 0.5 * T5[u] * T4[i64{k} * n + mu] +
                 0.5 * T4[i64{k} * n + u] * T5[mu];
      for (int l = 0; l < 3; ++l) {
        // l is the summed axis and k the axis of the result, so l = 1, k = 2 reads row 5.
        const i64 row = 3 * l + k;
        t += 0.5 * T6[i64{l} * n + mu] * T7[row * n + u] +
             0.5 * T7[row * n + mu] * T6[i64{l} * n + u] +
             0.5 * T8[row * n + mu] * B[i64{l} * n + u] +
             0.5 * B[i64{l} * n + mu] * T8[row * n + u];
      }
      out[i64{k} * n + mu] = t;
    }
}

double mchk_max_dev(const double* a, const double* b, i64 len) {
  double m = 0.0;
  for (i64 k = 0; k < len; ++k) m = std::fmax(m, std::fabs(a[k] - b[k]));
  return m;
}

} // namespace

// Runs the same test twice, first with the centre as plain centroid (null passed for it), then
// with the self-consistent centre started from X. Each coefficient of s is moved up and down in
// turn; the second pass also tests the derivatives of the centre columns themselves.
void mbfx_check_orbital_sphere_mask(const double* s, const double* xyz, const double* X,
                                    const int* offs, int m, double a, double d) {
  if (m < 1 || offs[m] < 1) return;
  const int n = offs[m];
  // Per function: the mask, G, dXs, G2, dXs2 (3n each but the mask), H
  // (9n), T2, F2, A2, DJ, U2; the perturbed orbital, its mask and centre
  // columns, and two rows for the analytic and difference values.
  const i64 N = n;
  MemDoubles area(N + 3 * 4 * N + 9 * N + 3 * N + N + 3 * N + 9 * N + 9 * N + N + N + 3 * N +
                  N + 3 * N + 3 * N + 3 * N + 2 * 3 * N);
  double* mask = area.data();
  double* G = mask + N;
  double* dXs = G + 3 * N;
  double* G2 = dXs + 3 * N;
  double* dXs2 = G2 + 3 * N;
  double* H = dXs2 + 3 * N;
  double* T2 = H + 9 * N;
  double* F2 = T2 + 3 * N;
  double* A2 = F2 + N;
  double* DJ = A2 + 3 * N;
  double* U2 = DJ + 9 * N;
  double* sp = U2 + 9 * N;
  double* mp = sp + N;
  double* cp = mp + N;
  double* mm = cp + 3 * N;
  double* cm = mm + N;
  double* an = cm + 3 * N;
  double* fd = an + 3 * N;
  // sp is the working copy of the orbital. One coefficient at a time is displaced in it and then
  // restored from s, so no rounding builds up over the loop.
  for (int u = 0; u < n; ++u) sp[u] = s[u];
  const double hs = 0.5 / kMaskFdStep;

  // Centroid form.
  mbfx_orbital_sphere_mask(mask, G, dXs, G2, dXs2, nullptr, a, d, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, s, nullptr, xyz, offs, m, 0);
  double worst = 0.0;
  for (int u = 0; u < n; ++u) {
    double Xp[3], Xm[3];
    sp[u] = s[u] + kMaskFdStep;
    mchk_centroid(Xp, sp, xyz, offs, m);
    mbfx_orbital_sphere_mask_first(mp, nullptr, nullptr, sp, nullptr, xyz, a, d, offs, m);
    sp[u] = s[u] - kMaskFdStep;
    mchk_centroid(Xm, sp, xyz, offs, m);
    mbfx_orbital_sphere_mask_first(mm, nullptr, nullptr, sp, nullptr, xyz, a, d, offs, m);
    sp[u] = s[u];
    if (run_state.master)
      std::printf("oc:%3d: %11.8lf %11.8lf %11.8lf ( %11.8lf %11.8lf %11.8lf)\n", u + 1, dXs[u],
                  dXs[N + u], dXs[2 * N + u], (Xp[0] - Xm[0]) * hs, (Xp[1] - Xm[1]) * hs,
                  (Xp[2] - Xm[2]) * hs);
    mchk_mask_deriv(an, G2, dXs, u, n);
    for (int v = 0; v < n; ++v) fd[v] = (mp[v] - mm[v]) * hs;
    worst = std::fmax(worst, mchk_max_dev(an, fd, N));
    // Sixteen bytes suffice for every int: three characters, at most ten digits, a colon and the
    // terminator make 15.
    char label[16];
    std::snprintf(label, sizeof label, "cc:%3d:", u + 1);
    mchk_print_row(label, an, n);
    std::snprintf(label, sizeof label, "  :%3d:", u + 1);
    mchk_print_row(label, fd, n);
  }
  if (run_state.master) std::printf("ccmax=%5.0e\n", worst);

  // Self-consistent form from X, with the second-order columns.
  double Xc[3] = {X[0], X[1], X[2]};
  // Xc comes back as the solved centre. This call also fills T2, F2, A2, DJ and U2, which the
  // centroid call left out and mchk_columns_deriv needs.
  mbfx_orbital_sphere_mask(mask, G, dXs, G2, dXs2, H, a, d, T2, F2, A2, DJ, U2, nullptr, s, Xc,
                           xyz, offs, m, 0);
  worst = 0.0;
  double worst2 = 0.0;
  for (int u = 0; u < n; ++u) {
    // Each displaced solution gets its own fresh copy of Xc, because the call overwrites the
    // centre it is given.
    double Xp[3] = {Xc[0], Xc[1], Xc[2]}, Xm[3] = {Xc[0], Xc[1], Xc[2]};
    sp[u] = s[u] + kMaskFdStep;
    // The centre columns come with the mask-gradient columns (fd: scratch).
    mbfx_orbital_sphere_mask_first(mp, fd, cp, sp, Xp, xyz, a, d, offs, m);
    sp[u] = s[u] - kMaskFdStep;
    mbfx_orbital_sphere_mask_first(mm, fd, cm, sp, Xm, xyz, a, d, offs, m);
    sp[u] = s[u];
    mchk_mask_deriv(an, G2, dXs, u, n);
    // The gradient columns left in fd by the two calls are no longer needed and are overwritten
    // here.
    for (int v = 0; v < n; ++v) fd[v] = (mp[v] - mm[v]) * hs;
    worst = std::fmax(worst, mchk_max_dev(an, fd, N));
    char label[16];
    std::snprintf(label, sizeof label, "sc:%3d:", u + 1);
    mchk_print_row(label, an, n);
    std::snprintf(label, sizeof label, "  :%3d:", u + 1);
    mchk_print_row(label, fd, n);
    // an and fd change from n mask values to 3 n column values, which is why they were allocated
    // with 3 n and why the mask rows are printed first.
    mchk_columns_deriv(an, dXs, dXs2, T2, F2, A2, DJ, U2, u, n);
    for (i64 q = 0; q < 3 * N; ++q) fd[q] = (cp[q] - cm[q]) * hs;
    worst2 = std::fmax(worst2, mchk_max_dev(an, fd, 3 * N));
    if (run_state.master) std::printf("cxc:%3d:", u + 1);
    out_print_matrix(an, 3, -n, 0);
    if (run_state.master) std::printf("   :%3d:", u + 1);
    out_print_matrix(fd, 3, -n, 0);
  }
  if (run_state.master) {
    std::printf("scmax=%5.0e\n", worst);
    std::printf("cxcmax=%5.0e\n", worst2);
    std::fflush(stdout);
  }
}

} // namespace talvero
