// Frenet frames by power series, and rigid-body vectors.
#include "molecule/curve_frames.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Sums a power series for a space curve and its moving frame, and separately builds orthonormal
// translation and rotation vectors for a set of points. mol_curve_frame_series does the curve
// work, with parameter derivatives on request; mol_curve_frame is the same call without them. The
// two check functions print its results beside central differences obtained through
// mol_curve_frame. mol_rigid_body_modes shares nothing with the curve code.
constexpr int kMaxTerms = 1024;
// Compared with a sum of squares, so it corresponds to a term of norm 1e-16.
constexpr double kStopSquares = 1e-32;

} // namespace

// Solves T' = (k0 + k1 u) N, N' = -(k0 + k1 u) T + t B, B' = -t N from u = 0 to s, starting at the
// origin with the identity frame. frame holds T, N, B in turn; parameter p has its derivatives at
// dposition + 3p and dframe + 9p. A null dposition switches off both outputs; otherwise dframe
// must be given too.
void mol_curve_frame_series(double* position, double* frame, double* dposition, double* dframe,
                            double k0, double k1, double t, double s) {
  // Scaled Taylor terms F_g = (T, N, B) of the two previous orders, and
  // their parameter derivatives dF[p] (p = k0, k1, t).
  double f1[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // F_(g-1)
  // Zero because no order lies below 0, which removes the k1 part from the first term.
  double f2[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}; // F_(g-2)
  double d1[3][9] = {}, d2[3][9] = {};
  const bool derivs = dposition != nullptr;
  for (int k = 0; k < 9; ++k) frame[k] = f1[k];
  for (int a = 0; a < 3; ++a) position[a] = s * f1[a];
  if (derivs) {
    for (int k = 0; k < 9; ++k) dposition[k] = 0.0;
    for (int k = 0; k < 27; ++k) dframe[k] = 0.0;
  }
  const double s2 = s * s;
  for (int g = 1; g <= kMaxTerms; ++g) {
    const double ig = 1.0 / g;
    double f[9];
    // T_g, N_g, B_g from the frame terms T (0-2), N (3-5), B (6-8).
    for (int a = 0; a < 3; ++a) {
      // Each term already contains s^g, so order g - 1 needs one factor s and order g - 2 needs s
      // squared. The division by g comes from matching powers in the derivative.
      f[a] = (k0 * s * f1[3 + a] + k1 * s2 * f2[3 + a]) * ig;
      f[3 + a] = (-k0 * s * f1[a] + t * s * f1[6 + a] - k1 * s2 * f2[a]) * ig;
      f[6 + a] = -t * s * f1[3 + a] * ig;
    }
    // Position is the integral of T, and integrating u^g up to s multiplies the scaled term by s /
    // (g + 1).
    const double wpos = s / (g + 1);
    for (int k = 0; k < 9; ++k) frame[k] += f[k];
    for (int a = 0; a < 3; ++a) position[a] += wpos * f[a];
    if (derivs) {
      double d[3][9];
      for (int p = 0; p < 3; ++p)
        for (int a = 0; a < 3; ++a) {
          // First half of the product rule: the recurrence applied to the differentiated terms.
          // The derivatives of the factors k0, k1 and t themselves are added below.
          d[p][a] = (k0 * s * d1[p][3 + a] + k1 * s2 * d2[p][3 + a]) * ig;
          d[p][3 + a] = (-k0 * s * d1[p][a] + t * s * d1[p][6 + a] - k1 * s2 * d2[p][a]) * ig;
          d[p][6 + a] = -t * s * d1[p][3 + a] * ig;
        }
      // Explicit parameter terms.
      for (int a = 0; a < 3; ++a) {
        d[0][a] += s * f1[3 + a] * ig;
        d[0][3 + a] -= s * f1[a] * ig;
        d[1][a] += s2 * f2[3 + a] * ig;
        d[1][3 + a] -= s2 * f2[a] * ig;
        d[2][3 + a] += s * f1[6 + a] * ig;
        d[2][6 + a] -= s * f1[3 + a] * ig;
      }
      for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < 9; ++k) {
          dframe[9 * p + k] += d[p][k];
          // d2 must take the old d1 before d1 is replaced.
          d2[p][k] = d1[p][k];
          d1[p][k] = d[p][k];
        }
        for (int a = 0; a < 3; ++a) dposition[3 * p + a] += wpos * d[p][a];
      }
    }
    for (int k = 0; k < 9; ++k) {
      f2[k] = f1[k];
      f1[k] = f[k];
    }
    // With k0 = t = 0 all odd terms vanish, so a test at g = 1 would end the sum at once;
    // multiples of four avoid this. The negated comparison also stops on NaN.
    if (g % 4 == 0) {
      double sq = 0.0;
      for (int k = 0; k < 9; ++k) sq += f[k] * f[k];
      if (!(sq > kStopSquares)) break;
    }
  }
}

void mol_curve_frame(double* position, double* frame, double k0, double k1, double t, double s) {
  mol_curve_frame_series(position, frame, nullptr, nullptr, k0, k1, t, s);
}

// The printed r1 should match x, since the position's derivative is T, and |x1| should be close to
// |k0 + k1 s|: for k0 = 1, k1 = 0.5, s = 2 that is 2.
void mol_check_curve_frame(double k0, double k1, double t, double s) {
  const double k = k0 + k1 * s;
  const double L = s * std::sqrt(k0 * k0 + k * k + 2.0 * t * t);
  std::printf("d=%12.8lf\n", L);
  const double h = 1e-4 / L;
  double r[3], F[9], rp[3], Fp[9], rm[3], Fm[9];
  mol_curve_frame(r, F, k0, k1, t, s);
  mol_curve_frame(rp, Fp, k0, k1, t, s + h);
  mol_curve_frame(rm, Fm, k0, k1, t, s - h);
  double r1[3], x1[3];
  for (int a = 0; a < 3; ++a) {
    r1[a] = (rp[a] - rm[a]) / (2.0 * h);
    x1[a] = (Fp[a] - Fm[a]) / (2.0 * h);
  }
  std::printf("r:  %11.8lf %11.8lf %11.8lf\n", r[0], r[1], r[2]);
  std::printf("r1: %11.8lf %11.8lf %11.8lf\n", r1[0], r1[1], r1[2]);
  std::printf("x:  %11.8lf %11.8lf %11.8lf\n", F[0], F[1], F[2]);
  std::printf("y:  %11.8lf %11.8lf %11.8lf\n", F[3], F[4], F[5]);
  std::printf("z:  %11.8lf %11.8lf %11.8lf\n", F[6], F[7], F[8]);
  std::printf("x1: %11.8lf %11.8lf %11.8lf\n", x1[0], x1[1], x1[2]);
  std::printf("|x1| = %12.8lf\n", std::sqrt(x1[0] * x1[0] + x1[1] * x1[1] + x1[2] * x1[2]));
}

void mol_check_curve_frame_derivs(double k0, double k1, double t, double s) {
  const double k = k0 + k1 * s;
  const double h = 1e-4 * std::sqrt(k0 * k0 + k * k + 2.0 * t * t);
  const char label[3] = {'a', 'b', 'c'};
  double r[3], F[9], dr[9], dF[27];
  mol_curve_frame_series(r, F, dr, dF, k0, k1, t, s);
  for (int p = 0; p < 3; ++p) {
    // Only parameter p is shifted, so the difference isolates one partial derivative.
    double par_p[3] = {k0, k1, t}, par_m[3] = {k0, k1, t};
    par_p[p] += h;
    par_m[p] -= h;
    double rp[3], Fp[9], rm[3], Fm[9];
    mol_curve_frame(rp, Fp, par_p[0], par_p[1], par_p[2], s);
    mol_curve_frame(rm, Fm, par_m[0], par_m[1], par_m[2], s);
    double d[12];
    // d holds series minus central difference, position first and then the frame, so its printed
    // values should be near zero.
    for (int a = 0; a < 3; ++a) d[a] = dr[3 * p + a] - (rp[a] - rm[a]) / (2.0 * h);
    for (int kk = 0; kk < 9; ++kk) d[3 + kk] = dF[9 * p + kk] - (Fp[kk] - Fm[kk]) / (2.0 * h);
    const double* a = dr + 3 * p;
    const double* f = dF + 9 * p;
    std::printf("r%c: %11.8lf %11.8lf %11.8lf\n", label[p], a[0], a[1], a[2]);
    std::printf("d:  %11.8lf %11.8lf %11.8lf\n", d[0], d[1], d[2]);
    std::printf("x%c: %11.8lf %11.8lf %11.8lf\n", label[p], f[0], f[1], f[2]);
    std::printf("y%c: %11.8lf %11.8lf %11.8lf\n", label[p], f[3], f[4], f[5]);
    std::printf("z%c: %11.8lf %11.8lf %11.8lf\n", label[p], f[6], f[7], f[8]);
    for (int v = 0; v < 3; ++v)
      std::printf("d:  %11.8lf %11.8lf %11.8lf\n", d[3 + 3 * v], d[4 + 3 * v], d[5 + 3 * v]);
  }
}

// n counts coordinates, not atoms. modes receives six columns of n values: three translations,
// then the rotations, with zero columns last. The return value is the number of nonzero columns.
int mol_rigid_body_modes(double* modes, const double* coordinates, int n) {
  const int N = n / 3;
  if (N < 1) return 0;
  const long len = n;
  double c[3] = {0.0, 0.0, 0.0};
  for (int a = 0; a < N; ++a)
    for (int k = 0; k < 3; ++k) c[k] += coordinates[3 * a + k];
  // Centring makes each rotation vector sum to zero over the atoms, which leaves it orthogonal to
  // the translations.
  for (int k = 0; k < 3; ++k) c[k] /= N;
  // Rotation vectors about x, y and z through the centroid (n x 3).
  std::vector<double> rot(3 * len);
  for (int a = 0; a < N; ++a) {
    const double d[3] = {coordinates[3 * a] - c[0], coordinates[3 * a + 1] - c[1],
                         coordinates[3 * a + 2] - c[2]};
    double* rx = rot.data() + 3 * a;
    double* ry = rx + len;
    double* rz = ry + len;
    rx[0] = 0.0, rx[1] = -d[2], rx[2] = d[1];
    ry[0] = d[2], ry[1] = 0.0, ry[2] = -d[0];
    rz[0] = -d[1], rz[1] = d[0], rz[2] = 0.0;
  }
  double S[6], V[9], lam[3];
  mat_mult_blocked(rot.data(), rot.data(), S, 3, n, 3, 1.0, 0.0, -1, 1, 0);
  eig_jacobi(S, V, lam, 3, 0);
  // Columns of kept eigenvectors scaled by 1/sqrt(eigenvalue), ascending,
  // then zero columns.
  double C[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  int kept = 0;
  for (int k = 0; k < 3; ++k) {
    // Drops rotations that move nothing. Two points at x = -1 and 1 give eigenvalues 0, 2, 2, so
    // two rotations are kept and 5 is returned; a single atom gives 3.
    if (!(lam[k] >= 1e-8)) continue;
    const double f = 1.0 / std::sqrt(lam[k]);
    for (int i = 0; i < 3; ++i) C[3 * kept + i] = V[3 * k + i] * f;
    ++kept;
  }
  for (long i = 0; i < 6 * len; ++i) modes[i] = 0.0;
  // N entries of this size give each translation column unit length.
  const double tr = 1.0 / std::sqrt(static_cast<double>(N));
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < N; ++a) modes[k * len + 3 * a + k] = tr;
  // The eigenvectors make the combined rotations mutually orthogonal and the scaling in C gives
  // them unit length; a zero column of C yields a zero mode.
  for (int j = 0; j < 3; ++j) {
    double* out = modes + (3 + j) * len;
    for (long i = 0; i < len; ++i)
      out[i] = rot[i] * C[3 * j] + rot[len + i] * C[3 * j + 1] + rot[2 * len + i] * C[3 * j + 2];
  }
  return 3 + kept;
}

} // namespace talvero
