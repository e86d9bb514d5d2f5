// Atom density blocks from target blocks.
#include "models/dm_blocks/dm_block_reconstruction.hpp"

#include "models/dm_pair/dm_blocks.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace talvero {
namespace {

constexpr double kFreeEigenvalue = 0.015625;          // 2^-6
constexpr double kStepTolerance = 2.3283064365386963e-10; // 2^-32
constexpr double kFlatCurvature = 9.5367431640625e-07;    // 2^-20

double misfit(const double* z, const double* a) {
  double e = 0;
  for (int k = 0; k < 4; ++k) e += (z[k] * z[k] + a[k]) * (z[k] * z[k] + a[k]);
  return e;
}

// At most ten Newton steps on sum (z^2 + a)^2 under sum z = target; a
// curvature 3 z^2 + a near zero or negative is raised to 2^-20 so that
// each step stays a descent step.
void polish(double* z, const double* a, double target) {
  for (int step = 0; step < 10; ++step) {
    double f[4], h[4], r = target, sf = 0, sh = 0;
    for (int k = 0; k < 4; ++k) {
      f[k] = (z[k] * z[k] + a[k]) * z[k];
      h[k] = std::max(3 * z[k] * z[k] + a[k], kFlatCurvature);
      r -= z[k];
      sf += f[k] / h[k];
      sh += 1 / h[k];
    }
    const double lambda = (r + sf) / sh;
    double t[4], tmax = 0;
    for (int k = 0; k < 4; ++k) {
      t[k] = (lambda - f[k]) / h[k];
      tmax = std::max(tmax, std::fabs(t[k]));
    }
    std::printf("%d e=%17.15lf", step, misfit(z, a));
    std::printf(" z= %11.8lf %11.8lf %11.8lf %11.8lf", z[0], z[1], z[2], z[3]);
    std::printf(" t= %11.8lf %11.8lf %11.8lf %11.8lf\n", t[0], t[1], t[2], t[3]);
    for (int k = 0; k < 4; ++k) z[k] += t[k];
    if (tmax <= kStepTolerance) break;
  }
}

} // namespace

void dm_atom_block_from_target(double* X, const double* S, double x) {
  double M[10], V[16], a[4];
  for (int k = 0; k < 10; ++k) M[k] = S[k];
  for (int r = 0; r < 4; ++r) M[r * (r + 1) / 2 + r] -= 1.0;
  eig_sym(M, V, a, 4);
  double z[4];
  bool fixed_zero[4], free_k[4];
  int m = 0;
  for (int k = 0; k < 4; ++k) {
    free_k[k] = std::fabs(a[k]) < kFreeEigenvalue;
    fixed_zero[k] = !free_k[k] && a[k] > 0;
    z[k] = free_k[k] || fixed_zero[k] ? 0.0 : std::sqrt(-a[k]);
    m += free_k[k] ? 1 : 0;
  }
  std::printf("m=%d\n", m);
  std::printf("b:\n");
  out_print_matrix(z, 1, -4, 0);
  std::printf("a:\n");
  out_print_matrix(a, 1, -4, 0);
  std::printf("C:\n");
  out_print_matrix(V, 4, -4, 0);

  // Sign patterns: bit k negates z_k (only where z_k is set by a_k).
  double c[16];
  bool used[16];
  double cmin = std::numeric_limits<double>::infinity();
  for (int p = 0; p < 16; ++p) {
    used[p] = true;
    for (int k = 0; k < 4; ++k)
      if ((p >> k & 1) && (free_k[k] || fixed_zero[k])) used[p] = false;
    if (!used[p]) continue;
    c[p] = x - 4.0;
    for (int k = 0; k < 4; ++k) c[p] -= (p >> k & 1) ? -z[k] : z[k];
    for (int k = 0; k < 4; ++k) std::putchar((p >> k & 1) ? '-' : '+');
    std::printf(" %d %11.8lf\n", 0, c[p]);
    cmin = std::min(cmin, std::fabs(c[p]));
  }
  double best[4] = {z[0], z[1], z[2], z[3]};
  double ebest = std::numeric_limits<double>::infinity();
  for (int p = 0; p < 16; ++p) {
    if (!used[p] || std::fabs(c[p]) > cmin + 0.25) continue;
    double w[4];
    for (int k = 0; k < 4; ++k)
      w[k] = free_k[k] ? c[p] / m : ((p >> k & 1) ? -z[k] : z[k]);
    polish(w, a, x - 4.0);
    const double e = misfit(w, a);
    if (e < ebest) {
      ebest = e;
      std::copy(w, w + 4, best);
    }
  }
  // X = V diag(z) V^T + I; row k of V is the k-th eigenvector.
  for (int r = 0; r < 4; ++r)
    for (int s = 0; s <= r; ++s) {
      double v = r == s ? 1.0 : 0.0;
      for (int k = 0; k < 4; ++k) v += V[4 * k + r] * best[k] * V[4 * k + s];
      X[r * (r + 1) / 2 + s] = v;
    }
}

void dm_atom_blocks_from_targets(double* out, const double* targets, const double* traces,
                                 const int* flags, int n) {
  for (int i = 0, o = 0; i < n; ++i) {
    if (flags[i]) {
      dm_atom_block_from_target(out + o, targets + o, traces[i]);
      o += 10;
    } else {
      out[o++] = traces[i];
    }
  }
}

void dm_atom_blocks_from_model(double* out, const double* c, const double* traces,
                               const double* R, const int* flags, int n) {
  std::vector<double> B(dm_block_length(flags, n));
  dm_blocks(B.data(), c, R, flags, n);
  dm_atom_blocks_from_targets(out, B.data(), traces, flags, n);
}

} // namespace talvero
