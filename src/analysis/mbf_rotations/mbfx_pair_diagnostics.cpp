/*
 * Compares vectors two at a time, printing how their segments overlap in each block and how
 * rotating the two would change their coupling through F. The driver walks the pairs, gathers Gram
 * rows from the block segments, then samples the rotation objective from three elements of packed
 * F. Both tables share one stack allocation and are overwritten for each pair, so results must be
 * printed before the next pair starts.
 */
#include "analysis/mbf_rotations/mbfx_pair_diagnostics.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

constexpr double kPairGramFloor = 3.552713678800501e-15; // 2^-48
constexpr double kPairHalfPi = 1.5707963267948966;
// cos(-pi/2) as the sampled table takes it, so that the first row repeats.
constexpr double kPairCosMinusHalfPi = 6.123233995736766e-17;

// The table of (tau^2, derivative) at the 2n+1 angles t (pi/2)/n; the first
// angle -pi/2 takes the fixed cosine and the sine -1.
void pair_objective_table(double* table, const double* abg, int n) {
  // A quarter turn only flips the sign of tau, so the sampled half turn spans two periods and rows
  // t and t + n agree up to rounding.
  for (int t = -n; t <= n; ++t) {
    double c = kPairCosMinusHalfPi, s = -1.0;
    if (t != -n) {
      const double phi = t * kPairHalfPi / n;
      c = std::cos(phi);
      s = std::sin(phi);
    }
    mbfx_pair_offdiag_objective(table + 2 * (t + n), abg, c, s);
  }
}

} // namespace

int mbfx_pair_gram_2x2(double* out, const double* p, const double* q, int n, double x) {
  const double spp = vec_dot(p, p, n), sqq = vec_dot(q, q, n), spq = vec_dot(p, q, n);
  if (spp + sqq <= x) return -1;
  std::printf("s=%18.15lf,%18.15lf,%18.15lf\n", spp, sqq, spq);
  double mu1 = spp, mu2 = sqq, c = 1.0, s = 0.0;
  // Without coupling the matrix is already diagonal: spp = 1, sqq = 4, spq = 0 keeps c = 1, s = 0
  // and gives the row (1, 3, 0, 1).
  if (spq != 0.0) eig_jacobi_2x2(s, c, mu1, mu2, spq);
  // (c, s) is the eigenvector of mu1; the larger eigenvalue's vector is
  // taken with a non-negative first component.
  if (mu2 > mu1) {
    out[0] = mu1;
    out[1] = mu2 - mu1;
    out[2] = std::fabs(s);
    out[3] = s > 0.0 ? -c : c;
  } else {
    out[0] = mu2;
    out[1] = mu1 - mu2;
    out[2] = c;
    out[3] = s;
  }
  // Rounding can push the smaller eigenvalue of nearly parallel segments below zero; the gap in
  // out[1] is taken before this clamp.
  if (out[0] < 0.0) out[0] = 0.0;
  return x <= out[0] ? 1 : 0;
}

void mbfx_pair_offdiag_objective(double* out, const double* abg, double c, double s) {
  const double d = abg[1] - abg[0], G = abg[2];
  const double tau = d * c * s + G * (c * c - s * s);
  out[0] = tau * tau;
  // Chain rule on tau^2. For A = 1, B = 3, G = 0 at 45 degrees, tau = 1 and the derivative is 0, a
  // maximum.
  out[1] = 2.0 * tau * (d * (c * c - s * s) - 4.0 * G * c * s);
}

void mbfx_pair_angle_scan(const double* abg, int n) {
  if (n < 1) return;
  double* table = mem_take_doubles(2 * (2 * std::int64_t{n} + 1));
  pair_objective_table(table, abg, n);
  std::printf("fg:\n");
  out_print_matrix(table, 2 * n + 1, -2, 0);
  mem(table, 0, -1);
}

void mbfx_pair_diagnostics(const double* F, const double* X, double* out, const int* r,
                           int nblk) {
  const int N = nblk >= 1 ? r[nblk] : 0;
  if (N < 1) return;
  double* rows = mem_take_doubles(4 * std::int64_t{nblk > 0 ? nblk : 1} + 34);
  double* table = rows + 4 * std::int64_t{nblk > 0 ? nblk : 1};
  // k(k+3)/2 is k(k+1)/2 + k, the packed diagonal: k = 2 gives element 5.
  const auto diag = [&](int k) { return F[std::int64_t{k} * (k + 3) / 2]; };
  for (int j = 1; j < N; ++j)
    for (int i = 0; i < j; ++i) {
      const double abg[3] = {diag(i), diag(j), F[std::int64_t{j} * (j + 1) / 2 + i]};
      const double* xi = X + std::int64_t{i} * N;
      const double* xj = X + std::int64_t{j} * N;
      int nrows = 0;
      for (int b = 0; b < nblk; ++b) {
        const int nb = r[b + 1] - r[b];
        // A negligible block does not advance nrows, so the next block reuses its slot and printed
        // rows carry no block number.
        if (mbfx_pair_gram_2x2(rows + 4 * nrows, xi + r[b], xj + r[b], nb, kPairGramFloor) >= 0)
          ++nrows;
      }
      std::printf("i=%2d j=%2d: %15.12lf %15.12lf %15.12lf\n", i + 1, j + 1, abg[0], abg[1],
                  abg[2]);
      if (nrows > 0) out_print_matrix(rows, 4, nrows, 0);
      pair_objective_table(table, abg, 8);
      std::printf("fg:\n");
      out_print_matrix(table, 17, -2, 0);
    }
  for (int k = 0; k < N; ++k) out[k] = diag(k);
  mem(rows, 0, -1);
  std::fflush(stdout);
}

} // namespace talvero
