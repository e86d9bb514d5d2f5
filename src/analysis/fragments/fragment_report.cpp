// Atomic charge and multipole table and radial plot of the fragment
// analyses.
#include "analysis/fragments/fragment_report.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

constexpr double kS3 = 0.5773502691896257;   // 1/sqrt(3)
constexpr double kS15 = 0.2581988897471611;  // 1/sqrt(15)
constexpr double kFourPiReport = 12.566370614359172;

double norm_report(const double* v, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

} // namespace

// Within each degree the input runs in the order 0, +1, -1, +2, -2, so x, y, z come from m[2],
// m[3], m[1]. The buffers must not overlap, since out[1] is written before m[1] is read.
void prop_fragment_cartesian(double* out, const double* m) {
  out[0] = m[0];
  out[1] = kS3 * m[2];
  out[2] = kS3 * m[3];
  out[3] = kS3 * m[1];
  out[4] = kS15 * m[7];
  out[5] = kS15 * m[8];
  out[6] = kS15 * m[5];
  out[7] = kS15 * m[6];
  out[8] = kS15 * m[4];
}

// Reads nine values per atom whatever degree says, so m must hold 9 N entries.
void prop_print_atomic_multipoles(const int* z, const double* coords, const double* m, int degree,
                                  int N) {
  (void)degree;
  double q = 0.0, dip[3] = {}, cd[3] = {}, quad[5] = {};
  std::printf("\n Atom  Charge      |Dipole|     x           y           z\n");
  for (int a = 0; a < N; ++a) {
    double c[9];
    prop_fragment_cartesian(c, m + 9 * a);
    std::printf(" %3d  %11.8lf  %10.8lf %11.8lf %11.8lf %11.8lf\n", z[a], c[0], norm_report(c + 1, 3),
                c[1], c[2], c[3]);
    q += c[0];
    for (int i = 0; i < 3; ++i) {
      dip[i] += c[1 + i];
      // Point-charge part, kept apart from the atomic dipoles; it depends on the coordinate origin
      // unless the charges sum to zero.
      cd[i] += c[0] * coords[3 * a + i];
    }
  }
  // The length is that of the summed vector: atomic dipoles of 0.1 and -0.1 along z give 0, not
  // 0.2.
  std::printf("  sum %11.8lf  %10.8lf %11.8lf %11.8lf %11.8lf\n", q, norm_report(dip, 3), dip[0], dip[1],
              dip[2]);
  std::printf("  charges dipole = %10.8lf %11.8lf %11.8lf %11.8lf\n", norm_report(cd, 3), cd[0], cd[1],
              cd[2]);
  std::printf(" Atom |Quadrupole|  xx-yy       xy          xz          yz          2zz-xx-yy\n");
  for (int a = 0; a < N; ++a) {
    double c[9];
    prop_fragment_cartesian(c, m + 9 * a);
    std::printf(" %3d   %10.8lf %11.8lf %11.8lf %11.8lf %11.8lf %11.8lf\n", z[a], norm_report(c + 4, 5),
                c[4], c[5], c[6], c[7], c[8]);
    // Plain sum of the atomic values, without the terms that moving charges and dipoles to a
    // common origin would add.
    for (int i = 0; i < 5; ++i) quad[i] += c[4 + i];
  }
  std::printf("  sum  %10.8lf %11.8lf %11.8lf %11.8lf %11.8lf %11.8lf\n\n", norm_report(quad, 5), quad[0],
              quad[1], quad[2], quad[3], quad[4]);
  std::fflush(stdout);
}

// Columns run over atoms within each l, giving (L+1) N values per radius.
void prop_print_fragment_radial_plot(const double* tables, const double* r, int L, int nr, int N) {
  const int nc = (L + 1) * (L + 1);
  std::printf("plot>#  r      |\n");
  for (int k = 0; k < nr; ++k) {
    std::printf("plot>%10.6lf", r[k]);
    const double f = kFourPiReport * r[k] * r[k];
    for (int l = 0; l <= L; ++l)
      for (int a = 0; a < N; ++a) {
        double v;
        if (l == 0) {
          // Keeps its sign, unlike the higher degrees. With L = 1 and nr = 100, atom 1 at k = 5
          // reads entry 405.
          v = tables[(static_cast<long>(nc) * a) * nr + k];
        } else {
          double s = 0.0;
          // Components l*l to (l+1)^2 - 1 belong to degree l, e.g. 4 to 8 for l = 2.
          for (int c = l * l; c < (l + 1) * (l + 1); ++c) {
            const double x = tables[(static_cast<long>(nc) * a + c) * nr + k];
            s += x * x;
          }
          v = std::sqrt(s);
        }
        std::printf(" %11.8lf", f * v);
      }
    std::printf("\n");
  }
  std::fflush(stdout);
}

} // namespace talvero
