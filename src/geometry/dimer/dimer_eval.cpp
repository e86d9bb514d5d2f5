// Rigid-dimer evaluation through a Cartesian energy surface.
#include "geometry/dimer/dimer_eval.hpp"

#include "geometry/coordinates/rigid_frame.hpp"
#include "geometry/dimer/dimer_config.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Evaluates the energy E of a rigid dimer and F, half the sum of squares of the Cartesian
// gradient's projections on twelve rigid-motion rows, with derivatives in the search parameters.
// opt_dimer_place supplies positions and their parameter derivatives, and the chain rule carries
// Cartesian gradients and Hessians over to parameters. opt_dimer_evaluate takes the analytic route
// when the surface has a Hessian and the request needs one; otherwise it differences gradients. A
// configuration with atoms too close is rejected with -1 before the surface is called there, and
// that result is passed up. opt_dimer_check_derivatives tests the whole chain numerically.
constexpr double kClosestContact = 1.0;  // bohr
// Compared with the largest component of gext, the rigid part of the gradient. Below it no
// displaced evaluations are made, which also avoids dividing by a vanishing length of gext.
constexpr double kGradientFloor = 1e-10; // rigid gradient treated as zero
constexpr double kFrameGuard = 1e-4;     // singular Gram matrices of atoms and linear fragments

double dot(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

// Rigid-motion rows of both fragments (12 rows of 3N: A translations, B
// translations, A rotations, B rotations), the parameter derivatives of B's
// rotation rows (npar blocks of three rows of 3N) and, with X2 (second
// derivatives of the placement), their second derivatives d2V
// (npar(npar + 1)/2 blocks of three rows).
void rigid_rows(Vec& V, Vec& dV, const Vec& x, const Vec& J, const DimerSystem& sys,
                const Vec* X2 = nullptr, Vec* d2V = nullptr) {
  // Each row spans all 3N coordinates but is nonzero only in its own fragment's columns: A's start
  // at 0, B's at na3. Rows 0-2 and 3-5 are the translations of A and B, 6-8 and 9-11 their
  // rotations. A is fixed and the translation rows are treated as constant, so dV and d2V cover
  // rows 9-11 only.
  const int n3 = 3 * (sys.nA + sys.nB), na3 = 3 * sys.nA, nb3 = 3 * sys.nB;
  const int npar = sys.kA + sys.kB, l = npar * (npar + 1) / 2;
  V.assign(12 * static_cast<std::size_t>(n3), 0.0);
  dV.assign(3 * static_cast<std::size_t>(npar) * n3, 0.0);
  Vec T(3 * na3), R(3 * na3);
  path_rigid_frame(kFrameGuard, T.data(), R.data(), nullptr, nullptr, x.data(), nullptr, nullptr,
                   sys.nA, 0);
  for (int r = 0; r < 3; ++r) {
    std::copy_n(T.data() + r * na3, na3, V.data() + r * n3);
    std::copy_n(R.data() + r * na3, na3, V.data() + (6 + r) * n3);
  }
  Vec dXb(static_cast<std::size_t>(npar) * nb3), dR(3 * static_cast<std::size_t>(npar) * nb3);
  // J and X2 have full-length rows with zeros in A's columns. The frame routine works on B alone,
  // so B's part is packed into contiguous blocks first.
  for (int j = 0; j < npar; ++j) std::copy_n(J.data() + j * n3 + na3, nb3, dXb.data() + j * nb3);
  const bool second = X2 && d2V;
  Vec d2Xb(second ? static_cast<std::size_t>(l) * nb3 : 0), d2R(3 * d2Xb.size());
  if (second)
    for (int j = 0; j < l; ++j)
      std::copy_n(X2->data() + static_cast<std::size_t>(j) * n3 + na3, nb3, d2Xb.data() + j * nb3);
  T.assign(3 * nb3, 0.0), R.assign(3 * nb3, 0.0);
  path_rigid_frame(kFrameGuard, T.data(), R.data(), dR.data(), second ? d2R.data() : nullptr,
                   x.data() + na3, dXb.data(), second ? d2Xb.data() : nullptr, sys.nB, npar);
  for (int r = 0; r < 3; ++r) {
    std::copy_n(T.data() + r * nb3, nb3, V.data() + (3 + r) * n3 + na3);
    std::copy_n(R.data() + r * nb3, nb3, V.data() + (9 + r) * n3 + na3);
    for (int j = 0; j < npar; ++j)
      std::copy_n(dR.data() + (3 * j + r) * nb3, nb3, dV.data() + (3 * j + r) * n3 + na3);
  }
  if (!second) return;
  d2V->assign(3 * static_cast<std::size_t>(l) * n3, 0.0);
  for (int j = 0; j < 3 * l; ++j)
    std::copy_n(d2R.data() + static_cast<std::size_t>(j) * nb3, nb3,
                d2V->data() + static_cast<std::size_t>(j) * n3 + na3);
}

// y = H v for the packed lower triangle H of order n.
void packed_times(double* y, const double* H, const double* v, int n) {
  // y is cleared before v is read, so the two must not overlap. Each off-diagonal element is then
  // used twice, once for row i and once, through symmetry, for row j.
  for (int i = 0; i < n; ++i) y[i] = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* row = H + static_cast<std::size_t>(i) * (i + 1) / 2;
    double s = 0.0;
    for (int j = 0; j < i; ++j) {
      s += row[j] * v[j];
      y[j] += row[j] * v[i];
    }
    y[i] += s + row[i] * v[i];
  }
}

// Analytic variant: E, gE, HE, F, gF and HF from the Cartesian Hessian at
// the placed point; the term with the third derivatives of the energy in HF
// from two Hessians displaced along the rigid part of the gradient.
int evaluate_analytic(const DimerEvalOut& out, const double* a, const double* basis,
                      const DimerSystem& sys, double delta, const DimerSurface& surface) {
  const int n3 = 3 * (sys.nA + sys.nB), npar = opt_dimer_param_count(sys.kA, sys.kB);
  const int l = npar * (npar + 1) / 2;
  const std::size_t nh = static_cast<std::size_t>(n3) * (n3 + 1) / 2;
  Vec x(n3), J(static_cast<std::size_t>(n3) * npar), X2(static_cast<std::size_t>(n3) * l), g(n3);
  opt_dimer_place(x.data(), J.data(), a, basis, sys, X2.data());
  // Checked before the surface is called, so a rejected point costs no energy evaluation and
  // leaves all outputs unwritten.
  if (opt_min_pair_distance(x.data(), sys.nA + sys.nB) <= kClosestContact) return -1;
  Vec H(nh), HJ(static_cast<std::size_t>(n3) * npar);
  double E = 0.0;
  surface.hessian(x.data(), &E, g.data(), H.data());
  if (out.E) *out.E = E;
  for (int j = 0; j < npar; ++j) packed_times(HJ.data() + j * n3, H.data(), J.data() + j * n3, n3);
  if (out.gE)
    for (int j = 0; j < npar; ++j) out.gE[j] = dot(J.data() + j * n3, g.data(), n3);
  // Chain rule for second derivatives: J_i^T H J_j plus the gradient along the curvature X2_ij of
  // the placement. The second term vanishes only where the gradient has no component along that
  // curvature, so it is needed away from stationary points.
  if (out.HE)
    for (int i = 0, ij = 0; i < npar; ++i)
      for (int j = 0; j <= i; ++j, ++ij)
        out.HE[ij] = dot(J.data() + i * n3, HJ.data() + j * n3, n3) +
                     dot(X2.data() + static_cast<std::size_t>(ij) * n3, g.data(), n3);
  if (!out.F && !out.gF && !out.HF) return 0;
  Vec V, dV, d2V, gext(n3, 0.0), Hg(n3);
  rigid_rows(V, dV, x, J, sys, &X2, out.HF ? &d2V : nullptr);
  double p[12], pp = 0.0, gmax = 0.0;
  // p[r] is the gradient's component on rigid row r, and gext is the sum of p[r] V_r. F = 0.5 *
  // sum p[r]^2, so p = (3, 4) with the rest zero gives 12.5.
  for (int r = 0; r < 12; ++r) {
    p[r] = dot(V.data() + r * n3, g.data(), n3);
    pp += p[r] * p[r];
    for (int i = 0; i < n3; ++i) gext[i] += p[r] * V[r * n3 + i];
  }
  for (double v : gext) gmax = std::max(gmax, std::fabs(v));
  if (out.F) *out.F = 0.5 * pp;
  packed_times(Hg.data(), H.data(), gext.data(), n3);
  // dp_r/da_j = V_r Hc J_j, plus dV_r,j . g on B's rotation rows (9..11).
  double W[12 * 6];
  for (int r = 0; r < 12; ++r)
    for (int j = 0; j < npar; ++j) {
      W[r * npar + j] = dot(V.data() + r * n3, HJ.data() + j * n3, n3);
      if (r >= 9) W[r * npar + j] += dot(dV.data() + (3 * j + r - 9) * n3, g.data(), n3);
    }
  if (out.gF)
    for (int j = 0; j < npar; ++j) {
      double s = 0.0;
      for (int r = 0; r < 12; ++r) s += p[r] * W[r * npar + j];
      out.gF[j] = s;
    }
  if (!out.HF) return 0;
  // Second derivative of 0.5 * sum p_r^2: the products of first derivatives W, plus p_r times the
  // second derivative of p_r. The sum of p_r V_r is gext, so the placement's curvature enters
  // through Hg = H gext for all rows at once. The k loop adds the terms from the changing rotation
  // rows of B; the third-derivative term follows separately below.
  for (int i = 0, ij = 0; i < npar; ++i)
    for (int j = 0; j <= i; ++j, ++ij) {
      double h = dot(X2.data() + static_cast<std::size_t>(ij) * n3, Hg.data(), n3);
      for (int r = 0; r < 12; ++r) h += W[r * npar + i] * W[r * npar + j];
      for (int k = 0; k < 3; ++k) {
        const double pk = p[9 + k];
        h += pk * dot(d2V.data() + (static_cast<std::size_t>(3) * ij + k) * n3, g.data(), n3);
        h += pk * dot(dV.data() + (3 * i + k) * n3, HJ.data() + j * n3, n3);
        h += pk * dot(dV.data() + (3 * j + k) * n3, HJ.data() + i * n3, n3);
      }
      out.HF[ij] = h;
    }
  // The term still to be added is proportional to gext, so it is left out here. HF already holds
  // everything else, and the return value 0 says that no displaced Hessians were used.
  if (gmax < kGradientFloor) return 0;
  // J^T (d/dx Hc along gext) J from Hessians at x +- delta gext/|gext|.
  const double len = std::sqrt(dot(gext.data(), gext.data(), n3));
  Vec xd(n3), Hp(nh), Hm(nh), gd(n3), col(n3);
  double e = 0.0;
  for (int i = 0; i < n3; ++i) xd[i] = x[i] + delta * gext[i] / len;
  surface.hessian(xd.data(), &e, gd.data(), Hp.data());
  for (int i = 0; i < n3; ++i) xd[i] = x[i] - delta * gext[i] / len;
  surface.hessian(xd.data(), &e, gd.data(), Hm.data());
  // The displacement follows a unit vector, so the central difference is scaled by len to give the
  // derivative along gext itself. With delta = 1e-4, len = 2 and a difference of 3e-4 the result
  // is 3e-4 * 2 / 2e-4 = 3. Hp is reused to hold it.
  for (std::size_t k = 0; k < nh; ++k) Hp[k] = (Hp[k] - Hm[k]) * len / (2.0 * delta);
  for (int j = 0; j < npar; ++j) {
    packed_times(col.data(), Hp.data(), J.data() + j * n3, n3);
    for (int i = j; i < npar; ++i)
      out.HF[i * (i + 1) / 2 + j] += dot(J.data() + i * n3, col.data(), n3);
  }
  return 1;
}

// One configuration: E, gE and, when F or gF is asked, the rigid-force
// measure with its gradient. Returns -1 (rejected), 1 when gF was formed
// from displaced gradients, else 0.
int evaluate_at(double* E, double* gE, double* F, double* gF, const double* a, const double* basis,
                const DimerSystem& sys, double delta, const DimerSurface& surface) {
  const int n3 = 3 * (sys.nA + sys.nB), npar = opt_dimer_param_count(sys.kA, sys.kB);
  Vec x(n3), J(static_cast<std::size_t>(n3) * npar), g(n3);
  opt_dimer_place(x.data(), J.data(), a, basis, sys);
  if (opt_min_pair_distance(x.data(), sys.nA + sys.nB) <= kClosestContact) return -1;
  surface(x.data(), E, g.data());
  if (gE)
    for (int j = 0; j < npar; ++j) gE[j] = dot(J.data() + j * n3, g.data(), n3);
  if (!F && !gF) return 0;
  Vec V, dV, gext(n3, 0.0);
  rigid_rows(V, dV, x, J, sys);
  double p[12], pp = 0.0, gmax = 0.0;
  for (int r = 0; r < 12; ++r) {
    p[r] = dot(V.data() + r * n3, g.data(), n3);
    pp += p[r] * p[r];
    for (int i = 0; i < n3; ++i) gext[i] += p[r] * V[r * n3 + i];
  }
  for (double v : gext) gmax = std::max(gmax, std::fabs(v));
  if (F) *F = 0.5 * pp;
  if (!gF) return 0;
  // The gradient of F is set to zero and 0 returned. opt_dimer_evaluate reads that 0 as the signal
  // to fill HF with zeros instead of differencing gF.
  if (gmax < kGradientFloor) {
    std::fill(gF, gF + npar, 0.0);
    return 0;
  }
  // Cartesian Hessian times gext from gradients displaced along it.
  const double len = std::sqrt(dot(gext.data(), gext.data(), n3));
  Vec xd(n3), gp(n3), gm(n3), Hg(n3);
  double e = 0.0;
  for (int i = 0; i < n3; ++i) xd[i] = x[i] + delta * gext[i] / len;
  surface(xd.data(), &e, gp.data());
  for (int i = 0; i < n3; ++i) xd[i] = x[i] - delta * gext[i] / len;
  surface(xd.data(), &e, gm.data());
  for (int i = 0; i < n3; ++i) Hg[i] = len * (gp[i] - gm[i]) / (2.0 * delta);
  // The gradient of F is the sum of p_r dp_r/da_j. Its Hessian part collapses to J_j . (H gext),
  // so a single pair of displaced gradients serves all parameters. The second sum adds the change
  // of B's rotation rows with the parameters.
  for (int j = 0; j < npar; ++j) {
    double s = dot(J.data() + j * n3, Hg.data(), n3);
    for (int r = 0; r < 3; ++r) s += p[9 + r] * dot(dV.data() + (3 * j + r) * n3, g.data(), n3);
    gF[j] = s;
  }
  return 1;
}

// Packed symmetric part of the npar x npar rows H.
void pack_symmetric(double* out, const Vec& H, int n) {
  for (int i = 0, ij = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++ij) out[ij] = 0.5 * (H[i * n + j] + H[j * n + i]);
}

} // namespace

void opt_dimer_place(double* x, double* J, const double* a, const double* basis,
                     const DimerSystem& sys, double* X2) {
  const int n3 = 3 * (sys.nA + sys.nB), nb3 = 3 * sys.nB, npar = sys.kA + sys.kB;
  const int l = npar * (npar + 1) / 2;
  std::copy(sys.X0, sys.X0 + 3 * sys.nA, x);
  Vec dX(J ? static_cast<std::size_t>(nb3) * npar : 0);
  Vec d2X(X2 ? static_cast<std::size_t>(nb3) * l : 0);
  // The placement routine takes non-const pointers, so it works on copies. All 16 basis values are
  // copied whatever kB is, so the caller's array must have that length even though a linear B uses
  // only 9.
  Vec aw(a, a + npar), bw(basis, basis + 16);
  opt_rigid_rotation_with_derivatives(x + 3 * sys.nA, J ? dX.data() : nullptr,
                                      X2 ? d2X.data() : nullptr, sys.X0 + 3 * sys.nA, nullptr,
                                      bw.data(), aw.data(), sys.kA, sys.kB, sys.nB);
  if (J) {
    // A does not move with the parameters, so its columns of J stay zero and only B's blocks are
    // copied in. X2 is handled the same way.
    std::fill(J, J + static_cast<std::size_t>(n3) * npar, 0.0);
    for (int j = 0; j < npar; ++j)
      std::copy_n(dX.data() + j * nb3, nb3, J + static_cast<std::size_t>(j) * n3 + 3 * sys.nA);
  }
  if (X2) {
    std::fill(X2, X2 + static_cast<std::size_t>(n3) * l, 0.0);
    for (int j = 0; j < l; ++j)
      std::copy_n(d2X.data() + static_cast<std::size_t>(j) * nb3, nb3,
                  X2 + static_cast<std::size_t>(j) * n3 + 3 * sys.nA);
  }
}

int opt_dimer_evaluate(const DimerEvalOut& out, const double* a, const double* basis,
                       const DimerSystem& sys, const double* delta, const DimerSurface& surface) {
  const int npar = opt_dimer_param_count(sys.kA, sys.kB);
  // delta[0] is the Cartesian step along gext, delta[1] the parameter step. A null pointer gives
  // 1e-4 for both, and {1e-3, 0} gives 1e-3 for both, because the second falls back to the first.
  // A non-null delta needs two entries.
  const double dc = delta && delta[0] > 0.0 ? delta[0] : 1e-4;
  const double dp = delta && delta[1] > 0.0 ? delta[1] : dc;
  if (surface.hessian && (out.HE || out.gF || out.HF))
    return evaluate_analytic(out, a, basis, sys, dc, surface);
  Vec g0(npar), f0(npar);
  double* gE = out.gE ? out.gE : g0.data();
  const bool wantF = out.F || out.gF || out.HF;
  // When HF is wanted without gF, gF is still formed in f0. Only then can evaluate_at return 1,
  // which formF needs to allow the differencing of gF.
  double* gF = (out.gF || out.HF) ? (out.gF ? out.gF : f0.data()) : nullptr;
  double Fw = 0.0;
  const int res = evaluate_at(out.E, gE, wantF ? (out.F ? out.F : &Fw) : nullptr, gF, a, basis,
                              sys, dc, surface);
  if (res < 0) return -1;
  const bool formF = out.HF && res == 1;
  if (!out.HE && !formF) {
    if (out.HF) std::fill(out.HF, out.HF + npar * (npar + 1) / 2, 0.0);
    return res;
  }
  // Parameter Hessians by central differences of the gradients.
  Vec ad(a, a + npar), gp(npar), gm(npar), fp(npar), fm(npar);
  Vec HE(static_cast<std::size_t>(npar) * npar), HF(HE.size());
  // Every parameter is displaced both ways, and a rejected displaced point fails the whole call
  // with -1, although E and the gradients at the centre have been written by then. With six
  // parameters HE alone takes 12 gradient evaluations, and HF up to 36, since each gF needs two
  // more.
  for (int i = 0; i < npar; ++i) {
    double e = 0.0;
    ad[i] = a[i] + dp;
    if (evaluate_at(&e, gp.data(), nullptr, formF ? fp.data() : nullptr, ad.data(), basis, sys,
                    dc, surface) < 0)
      return -1;
    ad[i] = a[i] - dp;
    if (evaluate_at(&e, gm.data(), nullptr, formF ? fm.data() : nullptr, ad.data(), basis, sys,
                    dc, surface) < 0)
      return -1;
    // Restored from a rather than by subtracting the step, so no rounding error is carried into
    // the following columns.
    ad[i] = a[i];
    for (int j = 0; j < npar; ++j) {
      HE[i * npar + j] = (gp[j] - gm[j]) / (2.0 * dp);
      HF[i * npar + j] = (fp[j] - fm[j]) / (2.0 * dp);
    }
  }
  if (out.HE) pack_symmetric(out.HE, HE, npar);
  if (out.HF) {
    if (formF) pack_symmetric(out.HF, HF, npar);
    else std::fill(out.HF, out.HF + npar * (npar + 1) / 2, 0.0);
  }
  return 1;
}

// Compares the gradient with central differences of the value, and the Hessian with central
// differences of the gradient, for E when objective is 0 and for F otherwise. Returns the largest
// absolute deviation, or -1 when the centre or a displaced point is rejected.
double opt_dimer_check_derivatives(const double* a, const double* basis, const DimerSystem& sys,
                                   const double* delta, const DimerSurface& surface,
                                   int objective) {
  const int npar = opt_dimer_param_count(sys.kA, sys.kB);
  const double h = 1e-5;
  // Value, gradient and (when H is given) packed Hessian of the objective.
  auto evaluate = [&](const double* at, double* v, double* g, double* H) {
    const DimerEvalOut out = objective ? DimerEvalOut{.F = v, .gF = g, .HF = H}
                                       : DimerEvalOut{.E = v, .gE = g, .HE = H};
    double e = 0.0;
    DimerEvalOut with_energy = out;
    if (objective) with_energy.E = &e;
    return opt_dimer_evaluate(with_energy, at, basis, sys, delta, surface) >= 0;
  };
  double v0 = 0.0, vp = 0.0, vm = 0.0;
  Vec g0(npar), gp(npar), gm(npar), H(npar * (npar + 1) / 2), col(npar), diff(npar);
  if (!evaluate(a, &v0, g0.data(), H.data())) return -1.0;
  Vec ad(a, a + npar);
  double worst = 0.0;
  for (int i = 0; i < npar; ++i) {
    ad[i] = a[i] + h;
    const bool plus = evaluate(ad.data(), &vp, gp.data(), nullptr);
    ad[i] = a[i] - h;
    const bool minus = evaluate(ad.data(), &vm, gm.data(), nullptr);
    ad[i] = a[i];
    if (!plus || !minus) return -1.0;
    const double dg = (vp - vm) / (2.0 * h) - g0[i];
    double dmax = 0.0;
    for (int j = 0; j < npar; ++j) {
      // Expands row i of the packed lower triangle, swapping the indices above the diagonal: i =
      // 1, j = 2 reads element 2 * 3 / 2 + 1 = 4.
      col[j] = H[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
      diff[j] = (gp[j] - gm[j]) / (2.0 * h) - col[j];
      dmax = std::max(dmax, std::fabs(diff[j]));
    }
    worst = std::max({worst, std::fabs(dg), dmax});
    // Only the printing is confined to the master. The evaluations and the update of worst come
    // before this test, so the other processes take part in them and return their own result.
    if (!run_state.master) continue;
    std::printf("g(%d)=%13.10lf %13.10lf\n", i, g0[i], dg);
    std::printf("h:");
    out_print_matrix(col.data(), 1, -npar, 0);
    std::printf("h1");
    out_print_matrix(diff.data(), 1, -npar, 0);
    std::printf("max=%5.0e\n", dmax);
  }
  return worst;
}

} // namespace talvero
