// Rigid-dimer evaluation through a Cartesian energy surface.
#include "geometry/dimer_eval.hpp"

#include "geometry/dimer_config.hpp"
#include "geometry/rigid_frame.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

constexpr double kClosestContact = 1.0;  // bohr
constexpr double kGradientFloor = 1e-10; // rigid gradient treated as zero
constexpr double kFrameGuard = 1e-4;     // singular Gram matrices of atoms and linear fragments

double dot(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

// Rigid-motion rows of both fragments (12 rows of 3N: A translations, B
// translations, A rotations, B rotations) and the parameter derivatives of
// B's rotation rows (npar blocks of three rows of 3N).
void rigid_rows(Vec& V, Vec& dV, const Vec& x, const Vec& J, const DimerSystem& sys) {
  const int n3 = 3 * (sys.nA + sys.nB), na3 = 3 * sys.nA, nb3 = 3 * sys.nB;
  const int npar = sys.kA + sys.kB;
  V.assign(12 * static_cast<std::size_t>(n3), 0.0);
  dV.assign(3 * static_cast<std::size_t>(npar) * n3, 0.0);
  // A stays fixed when the parameters change, so its frame is requested without derivatives. Rows
  // 0 to 2 and 6 to 8 of V belong to A, rows 3 to 5 and 9 to 11 to B; the entries for the other
  // fragment keep the zeros assigned above.
  Vec T(3 * na3), R(3 * na3);
  path_rigid_frame(kFrameGuard, T.data(), R.data(), nullptr, nullptr, x.data(), nullptr, nullptr,
                   sys.nA, 0);
  for (int r = 0; r < 3; ++r) {
    std::copy_n(T.data() + r * na3, na3, V.data() + r * n3);
    std::copy_n(R.data() + r * na3, na3, V.data() + (6 + r) * n3);
  }
  Vec dXb(static_cast<std::size_t>(npar) * nb3), dR(3 * static_cast<std::size_t>(npar) * nb3);
  for (int j = 0; j < npar; ++j) std::copy_n(J.data() + j * n3 + na3, nb3, dXb.data() + j * nb3);
  T.assign(3 * nb3, 0.0), R.assign(3 * nb3, 0.0);
  path_rigid_frame(kFrameGuard, T.data(), R.data(), dR.data(), nullptr, x.data() + na3,
                   dXb.data(), nullptr, sys.nB, npar);
  for (int r = 0; r < 3; ++r) {
    std::copy_n(T.data() + r * nb3, nb3, V.data() + (3 + r) * n3 + na3);
    std::copy_n(R.data() + r * nb3, nb3, V.data() + (9 + r) * n3 + na3);
    for (int j = 0; j < npar; ++j)
      std::copy_n(dR.data() + (3 * j + r) * nb3, nb3, dV.data() + (3 * j + r) * n3 + na3);
  }
}

// One configuration: E, gE and, when F or gF is asked, the rigid-force
// measure with its gradient. Returns -1 (rejected), 1 when gF was formed
// from displaced gradients, else 0.
int evaluate_at(double* E, double* gE, double* F, double* gF, const double* a, const double* basis,
                const DimerSystem& sys, double delta, const DimerSurface& surface) {
  const int n3 = 3 * (sys.nA + sys.nB), npar = opt_dimer_param_count(sys.kA, sys.kB);
  Vec x(n3), J(static_cast<std::size_t>(n3) * npar), g(n3);
  opt_dimer_place(x.data(), J.data(), a, basis, sys);
  // The contact test comes before the surface call, so a rejected configuration costs no
  // evaluation and leaves the outputs unwritten.
  if (opt_min_pair_distance(x.data(), sys.nA + sys.nB) <= kClosestContact) return -1;
  surface(x.data(), E, g.data());
  if (gE)
    for (int j = 0; j < npar; ++j) gE[j] = dot(J.data() + j * n3, g.data(), n3);
  if (!F && !gF) return 0;
  Vec V, dV, gext(n3, 0.0);
  rigid_rows(V, dV, x, J, sys);
  // p holds the components of the gradient along the 12 rigid-motion rows, and gext adds those
  // rows back up with p as weights, which leaves the rigid part of the gradient. F is half the sum
  // of the squared components.
  double p[12], pp = 0.0, gmax = 0.0;
  for (int r = 0; r < 12; ++r) {
    p[r] = dot(V.data() + r * n3, g.data(), n3);
    pp += p[r] * p[r];
    for (int i = 0; i < n3; ++i) gext[i] += p[r] * V[r * n3 + i];
  }
  for (double v : gext) gmax = std::max(gmax, std::fabs(v));
  if (F) *F = 0.5 * pp;
  if (!gF) return 0;
  // This exit also keeps len from being zero in the divisions below. The return value 0 tells
  // opt_dimer_evaluate that no derivative of F was formed.
  if (gmax < kGradientFloor) {
    std::fill(gF, gF + npar, 0.0);
    return 0;
  }
  // Cartesian Hessian times gext from gradients displaced along it.
  const double len = std::sqrt(dot(gext.data(), gext.data(), n3));
  Vec xd(n3), gp(n3), gm(n3), Hg(n3);
  double e = 0.0;
  // Dividing by len makes the displacement delta long however small the gradient is; the product
  // is scaled back by len afterwards. With len = 0.02 and delta = 1e-4 the gradient difference is
  // multiplied by 0.02 / 2e-4 = 100.
  for (int i = 0; i < n3; ++i) xd[i] = x[i] + delta * gext[i] / len;
  surface(xd.data(), &e, gp.data());
  for (int i = 0; i < n3; ++i) xd[i] = x[i] - delta * gext[i] / len;
  surface(xd.data(), &e, gm.data());
  for (int i = 0; i < n3; ++i) Hg[i] = len * (gp[i] - gm[i]) / (2.0 * delta);
  // Derivative of F = sum of p[r]^2 / 2. The first term carries the change of the gradient,
  // through the Hessian product; the second carries the change of the rows themselves, which
  // concerns rows 9 to 11, B's rotations, alone.
  for (int j = 0; j < npar; ++j) {
    double s = dot(J.data() + j * n3, Hg.data(), n3);
    for (int r = 0; r < 3; ++r) s += p[9 + r] * dot(dV.data() + (3 * j + r) * n3, g.data(), n3);
    gF[j] = s;
  }
  return 1;
}

// Packed symmetric part of the npar x npar rows H.
void pack_symmetric(double* out, const Vec& H, int n) {
  // Lower triangle row by row: n = 2 gives H00, (H10 + H01) / 2, H11. Averaging removes the small
  // asymmetry left by finite differences.
  for (int i = 0, ij = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++ij) out[ij] = 0.5 * (H[i * n + j] + H[j * n + i]);
}

} // namespace

void opt_dimer_place(double* x, double* J, const double* a, const double* basis,
                     const DimerSystem& sys) {
  // This column count must agree with opt_dimer_param_count, by which evaluate_at sizes J.
  const int n3 = 3 * (sys.nA + sys.nB), nb3 = 3 * sys.nB, npar = sys.kA + sys.kB;
  std::copy(sys.X0, sys.X0 + 3 * sys.nA, x);
  Vec dX(J ? static_cast<std::size_t>(nb3) * npar : 0);
  Vec aw(a, a + npar), bw(basis, basis + 16);
  opt_rigid_rotation_with_derivatives(x + 3 * sys.nA, J ? dX.data() : nullptr, nullptr,
                                      sys.X0 + 3 * sys.nA, nullptr, bw.data(), aw.data(), sys.kA,
                                      sys.kB, sys.nB);
  if (!J) return;
  // A's atoms do not depend on the parameters, so their part of each column stays zero and B's
  // part is copied in behind it.
  std::fill(J, J + static_cast<std::size_t>(n3) * npar, 0.0);
  for (int j = 0; j < npar; ++j)
    std::copy_n(dX.data() + j * nb3, nb3, J + static_cast<std::size_t>(j) * n3 + 3 * sys.nA);
}

int opt_dimer_evaluate(const DimerEvalOut& out, const double* a, const double* basis,
                       const DimerSystem& sys, const double* delta, const DimerSurface& surface) {
  const int npar = opt_dimer_param_count(sys.kA, sys.kB);
  const double dc = delta && delta[0] > 0.0 ? delta[0] : 1e-4;
  const double dp = delta && delta[1] > 0.0 ? delta[1] : dc;
  Vec g0(npar), f0(npar);
  double* gE = out.gE ? out.gE : g0.data();
  const bool wantF = out.F || out.gF || out.HF;
  // A request for HF alone still forms gF at the centre, in scratch space, because the return
  // value decides whether HF is differenced or set to zero.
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
  // Each parameter costs two evaluations. With six parameters that is 12 surface calls for HE
  // alone, and up to 36 when HF is formed, as each gF adds two displaced gradients.
  for (int i = 0; i < npar; ++i) {
    double e = 0.0;
    ad[i] = a[i] + dp;
    // A displaced configuration can be too close even if the central one was not. The call then
    // fails although E and the other central outputs are already written; HE and HF are still
    // untouched.
    if (evaluate_at(&e, gp.data(), nullptr, formF ? fp.data() : nullptr, ad.data(), basis, sys,
                    dc, surface) < 0)
      return -1;
    ad[i] = a[i] - dp;
    if (evaluate_at(&e, gm.data(), nullptr, formF ? fm.data() : nullptr, ad.data(), basis, sys,
                    dc, surface) < 0)
      return -1;
    // The parameter is restored from a, so the next one is displaced alone and no rounding error
    // builds up.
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

} // namespace talvero
