// Rigid-dimer evaluation through a Cartesian energy surface.
#include "geometry/dimer_eval.hpp"

#include "geometry/dimer_config.hpp"

#include <algorithm>
#include <vector>

namespace talvero {

namespace {

constexpr double kClosestContact = 1.0; // bohr

// E and gE at a; false when the configuration is rejected.
bool gradient_at(double* E, double* gE, const double* a, const double* basis,
                 const DimerSystem& sys, const DimerSurface& surface) {
  const int n3 = 3 * (sys.nA + sys.nB), npar = opt_dimer_param_count(sys.kA, sys.kB);
  std::vector<double> x(n3), J(static_cast<std::size_t>(n3) * npar), g(n3);
  opt_dimer_place(x.data(), J.data(), a, basis, sys);
  if (opt_min_pair_distance(x.data(), sys.nA + sys.nB) <= kClosestContact) return false;
  surface(x.data(), E, g.data());
  if (gE)
    for (int j = 0; j < npar; ++j) {
      const double* Jj = J.data() + static_cast<std::size_t>(j) * n3;
      double s = 0.0;
      for (int i = 0; i < n3; ++i) s += Jj[i] * g[i];
      gE[j] = s;
    }
  return true;
}

} // namespace

void opt_dimer_place(double* x, double* J, const double* a, const double* basis,
                     const DimerSystem& sys) {
  const int n3 = 3 * (sys.nA + sys.nB), nb3 = 3 * sys.nB, npar = sys.kA + sys.kB;
  std::copy(sys.X0, sys.X0 + 3 * sys.nA, x);
  std::vector<double> dX(J ? static_cast<std::size_t>(nb3) * npar : 0);
  std::vector<double> aw(a, a + npar), bw(basis, basis + 16);
  opt_rigid_rotation_with_derivatives(x + 3 * sys.nA, J ? dX.data() : nullptr, nullptr,
                                      sys.X0 + 3 * sys.nA, nullptr, bw.data(), aw.data(), sys.kA,
                                      sys.kB, sys.nB);
  if (!J) return;
  std::fill(J, J + static_cast<std::size_t>(n3) * npar, 0.0);
  for (int j = 0; j < npar; ++j)
    std::copy(dX.begin() + static_cast<std::ptrdiff_t>(j) * nb3,
              dX.begin() + static_cast<std::ptrdiff_t>(j + 1) * nb3,
              J + static_cast<std::size_t>(j) * n3 + 3 * sys.nA);
}

int opt_dimer_evaluate(double* E, double* gE, double* HE, const double* a, const double* basis,
                       const DimerSystem& sys, double delta, const DimerSurface& surface) {
  const int npar = opt_dimer_param_count(sys.kA, sys.kB);
  std::vector<double> g0(npar);
  if (!gradient_at(E, gE ? gE : g0.data(), a, basis, sys, surface)) return -1;
  if (!HE) return 0;
  const double h = delta > 0.0 ? delta : 1e-4;
  std::vector<double> ad(a, a + npar), gp(npar), gm(npar), H(static_cast<std::size_t>(npar) * npar);
  for (int i = 0; i < npar; ++i) {
    double e = 0.0;
    ad[i] = a[i] + h;
    if (!gradient_at(&e, gp.data(), ad.data(), basis, sys, surface)) return -1;
    ad[i] = a[i] - h;
    if (!gradient_at(&e, gm.data(), ad.data(), basis, sys, surface)) return -1;
    ad[i] = a[i];
    for (int j = 0; j < npar; ++j) H[i * npar + j] = (gp[j] - gm[j]) / (2.0 * h);
  }
  for (int i = 0, ij = 0; i < npar; ++i)
    for (int j = 0; j <= i; ++j, ++ij) HE[ij] = 0.5 * (H[i * npar + j] + H[j * npar + i]);
  return 1;
}

} // namespace talvero
