// Atom density blocks from target blocks.
#include "models/dm_blocks/dm_block_reconstruction.hpp"

#include "models/dm/dm_sp_blocks.hpp"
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

// With z^2 = -a, an eigenvalue inside this band means a shift of magnitude below 0.125, so its
// size and sign are left to the trace condition instead of being read from a.
constexpr double kFreeEigenvalue = 0.015625;          // 2^-6
constexpr double kStepTolerance = 2.3283064365386963e-10; // 2^-32
constexpr double kFlatCurvature = 9.5367431640625e-07;    // 2^-20

// Squared deviation of the shifts from z^2 = -a. It is zero only when every shift reproduces its
// eigenvalue, and it decides between the polished sign patterns.
double misfit(const double* z, const double* a) {
  double e = 0;
  for (int k = 0; k < 4; ++k) e += (z[k] * z[k] + a[k]) * (z[k] * z[k] + a[k]);
  return e;
}

// At most ten Newton steps on sum (z^2 + a)^2 under sum z = target; a
// curvature 3 z^2 + a near zero or negative is raised to 2^-20 so that
// each step stays a descent step.
void polish(double* z, const double* a, double target) {
  // f and h are the gradient and curvature of (z^2 + a)^2 without their common factor 4, which
  // cancels from the step. r is what the sum of z still lacks, so a start that misses the target
  // is brought onto it by the first full step, and later steps keep it there.
  for (int step = 0; step < 10; ++step) {
    double f[4], h[4], r = target, sf = 0, sh = 0;
    for (int k = 0; k < 4; ++k) {
      f[k] = (z[k] * z[k] + a[k]) * z[k];
      h[k] = std::max(3 * z[k] * z[k] + a[k], kFlatCurvature);
      r -= z[k];
      sf += f[k] / h[k];
      sh += 1 / h[k];
    }
    // The multiplier follows from requiring the steps (lambda - f_k) / h_k to add up to r: lambda
    // * sh - sf = r.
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

// Y from the nine parameters and the trace.
void trace_fixed_block(double* Y, const double* x, double t) {
  dm_sp_params_to_block(Y, x);
  Y[0] += t;
}

// tr(A B) of two packed symmetric 4 x 4 blocks.
double packed_trace_product(const double* A, const double* B) {
  // Each stored off-diagonal entry stands for two entries of the full matrix and therefore counts
  // twice.
  double s = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) {
      const int k = i * (i + 1) / 2 + j;
      s += (i == j ? 1.0 : 2.0) * A[k] * B[k];
    }
  return s;
}

// Packed A^2 of a packed symmetric block.
void packed_block_square(double* Q, const double* A) {
  // The product of a symmetric block with itself is symmetric, so the lower triangle of the dense
  // result d holds all of it.
  double d[16];
  dm_sp_product(d, A, A);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) Q[i * (i + 1) / 2 + j] = d[i + 4 * j];
}

constexpr double kSquareCheckStep = 1.52587890625e-05; // 2^-16
constexpr double kSquareCheckScale = 32768.0;           // 1 / (2 step)

} // namespace

// S = 2X - X^2 is the same as S - I = -(X - I)^2, so X shares the eigenvectors of S and each shift
// obeys z^2 = -a. An eigenvalue 0.75 of S gives a = -0.25 and z = 0.5 or -0.5, that is an
// occupation of 1.5 or 0.5; only the trace can tell the two apart. S is copied before X is
// written, so both may be the same array.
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
    // For a > 0 no real shift gives z^2 = -a, and z^2 + a is smallest at z = 0.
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
  // Negating a shift that starts at zero would only repeat another pattern, so those patterns are
  // skipped. Pattern 0 negates nothing and is always used, which keeps cmin finite. With one free
  // and one zero shift, 4 of the 16 patterns remain.
  for (int p = 0; p < 16; ++p) {
    used[p] = true;
    for (int k = 0; k < 4; ++k)
      if ((p >> k & 1) && (free_k[k] || fixed_zero[k])) used[p] = false;
    if (!used[p]) continue;
    // The trace residual: what the free shifts together must supply so that the sum of z reaches x
    // - 4.
    c[p] = x - 4.0;
    for (int k = 0; k < 4; ++k) c[p] -= (p >> k & 1) ? -z[k] : z[k];
    for (int k = 0; k < 4; ++k) std::putchar((p >> k & 1) ? '-' : '+');
    std::printf(" %d %11.8lf\n", 0, c[p]);
    cmin = std::min(cmin, std::fabs(c[p]));
  }
  double best[4] = {z[0], z[1], z[2], z[3]};
  double ebest = std::numeric_limits<double>::infinity();
  for (int p = 0; p < 16; ++p) {
    // c is set only for used patterns, so used is tested first. Patterns within 0.25 of the
    // smallest residual are all polished, because the misfit after polishing can rank them
    // differently from the residual.
    if (!used[p] || std::fabs(c[p]) > cmin + 0.25) continue;
    double w[4];
    // The free shifts share the residual equally, so the start already has the required sum.
    // Without free shifts, the division by m is never reached and polish has to remove the
    // residual.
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
      // The eigenvectors are orthonormal, so the trace of X is 4 plus the sum of the shifts, which
      // is x once the constraint holds.
      double v = r == s ? 1.0 : 0.0;
      for (int k = 0; k < 4; ++k) v += V[4 * k + r] * best[k] * V[4 * k + s];
      X[r * (r + 1) / 2 + s] = v;
    }
}

void dm_atom_blocks_from_targets(double* out, const double* targets, const double* traces,
                                 const int* flags, int n) {
  // One offset o serves targets and out, since both use the same layout; a plain atom's target
  // entry is passed over unread.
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

void dm_atom_square_objective(double* f, double* g, const double* x, const double* r,
                              const double* D, double t) {
  dm_atom_square_objective_d2(f, g, nullptr, nullptr, x, r, D, t);
}

void dm_atom_square_objective_d2(double* f, double* g, double* H, double* gq, const double* x,
                                 const double* r, const double* D, double t) {
  // G = Y^2 + D; f = tr(G^2) + tr(r Y).
  double Y[10], Y2[10], G[10];
  // Y, its square and G are formed whichever outputs are requested, as the sections below share
  // them.
  trace_fixed_block(Y, x, t);
  packed_block_square(Y2, Y);
  for (int k = 0; k < 10; ++k) G[k] = Y2[k] + D[k];
  if (f) *f = packed_trace_product(G, G) + (r ? packed_trace_product(r, Y) : 0.0);
  if (g) {
    // Entry gradient 2(GY + YG) + r; parameter p moves Y along B_p.
    double M[10];
    dm_sp_anticommutator(M, G, Y);
    for (int k = 0; k < 10; ++k) M[k] = 2 * M[k] + (r ? r[k] : 0.0);
    dm_sp_grad_to_params(g, M);
  }
  if (H) {
    // d2f/dp dq = 4 [tr(B_p (2Y^2 + D) B_q) + tr(B_p Y B_q Y)]; r is linear.
    double W[10];
    // One Y^2 comes from G and the other from differentiating Y^2 twice, hence the factor 2 on Y2
    // but not on D.
    for (int k = 0; k < 10; ++k) W[k] = 2 * Y2[k] + D[k];
    // The first call fills H and the second adds to it, so their order matters, and the factor 4
    // can be applied only after both.
    dm_sp_bilinear_hess9(H, W);
    dm_sp_quartic_hess9_add(H, Y);
    for (int k = 0; k < 45; ++k) H[k] *= 4;
  }
  if (gq) {
    // t moves Y along the s projector P0: d(GY + YG)/dt = S(Y) Y + Y S(Y) + S(G)
    // with S(A) = A P0 + P0 A.
    double SY[10], SG[10], M[10];
    dm_sp_s_anticommutator(SY, Y);
    dm_sp_s_anticommutator(SG, G);
    dm_sp_anticommutator(M, SY, Y);
    // r is absent here because its term is linear in Y, so its share of the gradient does not
    // depend on t.
    for (int k = 0; k < 10; ++k) M[k] = 2 * (M[k] + SG[k]);
    dm_sp_grad_to_params(gq, M);
  }
}

double dm_check_atom_square_objective(const double* x, const double* r, const double* D,
                                      double t) {
  double f, g[9], H[45], gq[9];
  dm_atom_square_objective_d2(&f, g, H, gq, x, r, D, t);
  double worst = 0;
  double row[9], dev[9];
  // Compares one analytic row of second derivatives with the central difference of two gradients,
  // and carries the largest deviation over into worst.
  auto compare_rows = [&](const double* a, const double* gp, const double* gm) {
    for (int j = 0; j < 9; ++j) {
      row[j] = a[j];
      dev[j] = a[j] - (gp[j] - gm[j]) * kSquareCheckScale;
      worst = std::max(worst, std::fabs(dev[j]));
    }
    out_print_matrix(row, 1, -9, 0);
    out_print_matrix(dev, 1, -9, 12);
  };
  // The gradient is tested against differences of f, and the Hessian against differences of that
  // same analytic gradient.
  for (int i = 0; i < 9; ++i) {
    double xp[9], xm[9], fp, fm, gp[9], gm[9];
    std::copy(x, x + 9, xp);
    std::copy(x, x + 9, xm);
    xp[i] += kSquareCheckStep;
    xm[i] -= kSquareCheckStep;
    dm_atom_square_objective(&fp, gp, xp, r, D, t);
    dm_atom_square_objective(&fm, gm, xm, r, D, t);
    const double d = g[i] - (fp - fm) * kSquareCheckScale;
    worst = std::max(worst, std::fabs(d));
    std::printf("g(%d) = %13.10lf (%13.10lf)\n", i + 1, g[i], d);
    double a[9];
    // Row i of the full symmetric matrix is read from the packed lower triangle: for i = 1, j = 2
    // the entry is at 2 * 3 / 2 + 1 = 4.
    for (int j = 0; j < 9; ++j) a[j] = H[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
    compare_rows(a, gp, gm);
  }
  // The parameters stay fixed while the trace moves, so only Y(0,0) changes between the two
  // gradients.
  double fp, fm, gp[9], gm[9];
  dm_atom_square_objective(&fp, gp, x, r, D, t + kSquareCheckStep);
  dm_atom_square_objective(&fm, gm, x, r, D, t - kSquareCheckStep);
  std::printf("gq:\n");
  compare_rows(gq, gp, gm);
  return worst;
}

} // namespace talvero
