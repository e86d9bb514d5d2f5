// Real spherical harmonics by the upward Legendre recursion in l for each
// m, the azimuthal factor from successive powers of x + i y.
#include "dft/basis_values/direction_harmonics.hpp"

#include <cmath>

namespace talvero {

void grid_spherical_harmonics(double* S, double* Sx, double* Sy, double* Sz, double* Sxx,
                              double* Sxy, double* Syy, double* Sxz, double* Syz, double* Szz,
                              double x, double y, double z, int L, int order) {
  if (L < 0) return;
  const bool d1 = order >= 1, d2 = order >= 2;
  // Powers (x + i y)^m: c + i s; the previous two kept for the derivatives.
  double c = 1.0, s = 0.0, c1 = 0.0, s1 = 0.0, c2 = 0.0, s2 = 0.0;
  double pmm = 1.0; // p_mm = (-1)^m (2m - 1)!!
  double fmm = 1.0; // f_mm = 1/(2m)!
  for (int m = 0; m <= L; ++m) {
    if (m > 0) {
      c2 = c1;
      s2 = s1;
      c1 = c;
      s1 = s;
      const double cn = c * x - s * y;
      s = c * y + s * x;
      c = cn;
      pmm *= 1 - 2 * m;
      fmm /= 2.0 * m * (2 * m - 1);
    }
    // Azimuthal derivatives: d/dx (x + iy)^m = m (x + iy)^(m-1), d/dy = i m
    // (x + iy)^(m-1); second ones m (m - 1) (x + iy)^(m-2) times 1, i, -1.
    const double cx = m * c1, sx = m * s1, cy = -m * s1, sy = m * c1;
    const double mm1 = static_cast<double>(m) * (m - 1);
    const double cxx = mm1 * c2, sxx = mm1 * s2, cxy = -mm1 * s2, sxy = mm1 * c2;

    double pm1 = 0.0, dpm1 = 0.0, ddpm1 = 0.0; // p_(l-1)m and its derivatives
    double p = pmm, dp = 0.0, ddp = 0.0;       // p_lm
    double f = fmm;
    for (int l = m; l <= L; ++l) {
      if (l > m) {
        // p_lm from p_(l-1)m and p_(l-2)m (the seed p_(m+1)m = (2m + 1) z p_mm
        // is the same formula with p_(m-1)m = 0).
        const int k = l - 1;
        const double pn = ((2 * k + 1) * z * p - (k + m) * pm1) / (k - m + 1);
        const double dpn = ((2 * k + 1) * (p + z * dp) - (k + m) * dpm1) / (k - m + 1);
        const double ddpn = ((2 * k + 1) * (2.0 * dp + z * ddp) - (k + m) * ddpm1) / (k - m + 1);
        pm1 = p;
        dpm1 = dp;
        ddpm1 = ddp;
        p = pn;
        dp = dpn;
        ddp = ddpn;
        f *= static_cast<double>(l - m) / (l + m);
      }
      const double N = std::sqrt((m == 0 ? 1.0 : 2.0) * (2 * l + 1) * f);
      const int ip = l * l + l + m, im = l * l + l - m;
      const double Np = N * p, Ndp = N * dp;
      S[ip] = Np * c;
      if (m > 0) S[im] = Np * s;
      if (d1) {
        Sx[ip] = Np * cx;
        Sy[ip] = Np * cy;
        Sz[ip] = Ndp * c;
        if (m > 0) {
          Sx[im] = Np * sx;
          Sy[im] = Np * sy;
          Sz[im] = Ndp * s;
        }
      }
      if (d2) {
        Sxx[ip] = Np * cxx;
        Sxy[ip] = Np * cxy;
        Syy[ip] = -Np * cxx;
        Sxz[ip] = Ndp * cx;
        Syz[ip] = Ndp * cy;
        Szz[ip] = N * ddp * c;
        if (m > 0) {
          Sxx[im] = Np * sxx;
          Sxy[im] = Np * sxy;
          Syy[im] = -Np * sxx;
          Sxz[im] = Ndp * sx;
          Syz[im] = Ndp * sy;
          Szz[im] = N * ddp * s;
        }
      }
    }
  }
}

} // namespace talvero
