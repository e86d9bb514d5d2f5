// Jacobi sweeps of the population localisation and its report.
#include "scf/local/population_localization.hpp"

#include "numeric/kernels/half_angle.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Raises the sum of squared block populations by rotating pairs of vectors directly in their
// full-length storage, without projected matrices in between. For each pair, helper terms give the
// sine and cosine parts of four times the best angle; the rotation is applied at once, so the next
// pair sees updated columns. Sweeps repeat until one makes no rotation or the sweep limit is
// reached. One driver handles separate V and W sets and reports populations before and after, the
// other works on a single set and can carry a matrix U along.
constexpr int kMaxSweepsPopulationLocalization = 256;
constexpr double kPairSkipPopulationLocalization = 3.552713678800501e-15; // 2^-48
// At this angle the cosine differs from 1 by about 2^-65, which a double cannot hold.
constexpr double kAngleSkip = 2.3283064365386963e-10; // 2^-32
// Compared with S^2 + e^2, so it stands for a length of 2^-48 of the pair (e, S).
constexpr double kSmaxSkip = 1.262177448353619e-29; // 2^-96

// Rotates two vectors of length len: x <- c x + s y, y <- c y - s x.
void rotate_pair(double* x, double* y, int len, double c, double s) {
  for (int k = 0; k < len; ++k) {
    const double a = x[k], b = y[k];
    x[k] = c * a + s * b;
    y[k] = c * b - s * a;
  }
}

// x = sum (d^2 - s^2) and w = sum d s over the blocks for vectors i, j.
void mulliken_pair_terms(const double* vi, const double* vj, const double* wi, const double* wj,
                         const int* blocks, int nb, double& x, double& w) {
  x = 0.0;
  w = 0.0;
  for (int A = 0; A < nb; ++A) {
    double d = 0.0, s = 0.0;
    for (int mu = blocks[A]; mu < blocks[A + 1]; ++mu) {
      d += vi[mu] * wi[mu] - vj[mu] * wj[mu];
      s += vi[mu] * wj[mu] + wi[mu] * vj[mu];
    }
    // A rotation by theta turns d into d cos(2 theta) + s sin(2 theta), so the sum of d^2 over the
    // blocks peaks at 4 theta = atan2(2w, x).
    x += d * d - s * s;
    w += d * s;
  }
}

// e and S of the orthonormal sweeps for columns p and q; M_A of sign msign.
void smax_pair_terms(const double* p, const double* q, const int* blocks, int nb, double msign,
                     double& e, double& S) {
  double mo = 0.0, mm = 0.0, oo = 0.0;
  auto add = [&](int lo, int hi) {
    double M = 0.0, O = 0.0;
    for (int mu = lo; mu < hi; ++mu) {
      M += q[mu] * q[mu] - p[mu] * p[mu];
      O += p[mu] * q[mu];
    }
    // The sign reverses e but not S, which holds M only squared. One component with p = 2, q = 1
    // has O = 2: msign 1 gives M = -3, e = -24, S = 9 - 16 = -7, and msign -1 gives e = 24 with
    // the same S.
    M *= msign;
    mo += M * O;
    mm += M * M;
    oo += O * O;
  };
  if (blocks)
    for (int A = 0; A < nb; ++A) add(blocks[A], blocks[A + 1]);
  else
    for (int mu = 0; mu < nb; ++mu) add(mu, mu + 1);
  e = 4.0 * mo;
  S = mm - 4.0 * oo;
}

} // namespace

void lri_localization_report(const double* V, const double* W, const int* blocks, int len, int n,
                             int nb) {
  (void)len;
  if (n <= 0 || nb <= 0) {
    std::printf("  localization sum = %12.6lf\n", 0.0);
    return;
  }
  MemDoubles P(static_cast<i64>(nb) * n);
  MemDoubles q(n);
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* v = V + static_cast<i64>(i) * len;
    const double* w = W + static_cast<i64>(i) * len;
    double qi = 0.0;
    for (int A = 0; A < nb; ++A) {
      double p = 0.0;
      for (int mu = blocks[A]; mu < blocks[A + 1]; ++mu) p += v[mu] * w[mu];
      P[static_cast<i64>(i) * nb + A] = p;
      qi += p * p;
    }
    q[i] = qi;
    total += qi;
  }
  std::printf("  localization sum = %12.6lf\n", total);
  // Only the local copies P and q are reordered; the vectors keep their order.
  eig_sort_vectors(P.data(), q.data(), nb, n, -1);
  out_print_columns(P.data(), q.data(), nb, n);
}

void lri_localize_jacobi_sweeps_blocks(double* V, double* W, const int* blocks, int len, int n,
                                       int nb) {
  lri_localization_report(V, W, blocks, len, n, nb);
  if (n <= 1) {
    std::printf("  nt = %6d, tmax = %11.9lf\n", 0, 0.0);
    lri_localization_report(V, W, blocks, len, n, nb);
    return;
  }
  // When W is V, both names reach the same storage, and a second rotation would turn the pair by
  // twice the angle.
  const bool two_sets = W != V;
  for (int sweep = 0; sweep < kMaxSweepsPopulationLocalization; ++sweep) {
    int nt = 0;
    double tmax = 0.0;
    for (int j = 1; j < n; ++j) {
      for (int i = 0; i < j; ++i) {
        double* vi = V + static_cast<i64>(i) * len;
        double* vj = V + static_cast<i64>(j) * len;
        double* wi = W + static_cast<i64>(i) * len;
        double* wj = W + static_cast<i64>(j) * len;
        double x = 0.0, w = 0.0;
        mulliken_pair_terms(vi, vj, wi, wj, blocks, nb, x, w);
        if (std::fabs(x) + std::fabs(2.0 * w) <= kPairSkipPopulationLocalization) continue;
        // For W = V with one component per block, vi = (r, r) and vj = (r, -r), r = sqrt(1/2),
        // give x = -2, w = 0 and theta = pi/4. The pair becomes (1, 0) and (0, -1), and the sum of
        // squared populations rises from 1 to 2.
        const double theta = 0.25 * std::atan2(2.0 * w, x);
        tmax = std::max(tmax, std::fabs(theta));
        if (std::fabs(theta) < kAngleSkip) continue;
        const double c = std::cos(theta), s = std::sin(theta);
        rotate_pair(vi, vj, len, c, s);
        if (two_sets) rotate_pair(wi, wj, len, c, s);
        ++nt;
      }
    }
    std::printf("  nt = %6d, tmax = %11.9lf\n", nt, tmax);
    std::fflush(stdout);
    if (nt == 0) break;
  }
  lri_localization_report(V, W, blocks, len, n, nb);
}

int lri_jacobi_sweeps_smax(double* A, double* U, const int* blocks, int nb, int n, int nsweep,
                           double thr) {
  if (nsweep <= 0) return 0;
  if (n <= 1) {
    std::printf("  nt = %6d, smax = %11.9lf\n", 0, 0.0);
    return 0;
  }
  // With a block list nb counts blocks, not components, so the vector length comes from the last
  // bound.
  const int len = blocks ? blocks[nb] : nb;
  for (int sweep = 0; sweep < nsweep; ++sweep) {
    int nt = 0;
    double smax = 0.0;
    for (int k = 1; k < n; ++k) {
      for (int l = 0; l < k; ++l) {
        double* p = A + static_cast<i64>(k) * len;
        double* q = A + static_cast<i64>(l) * len;
        double e = 0.0, S = 0.0;
        smax_pair_terms(p, q, blocks, nb, 1.0, e, S);
        if (S * S + e * e < kSmaxSkip) continue;
        double s1 = 0.0, c1 = 1.0, s = 0.0, c = 1.0;
        oos_half_angle_sincos(&s1, &c1, e, S);
        // Halving twice leads from 4 theta, given by e and S, through 2 theta to the rotation
        // angle itself.
        oos_half_angle_sincos(&s, &c, s1, c1);
        smax = std::max(smax, std::fabs(s));
        if (std::fabs(s) < thr) continue;
        // q comes first to match M = q^2 - p^2 in the pair terms; exchanging the two would turn
        // the pair the wrong way.
        rotate_pair(q, p, len, c, s);
        // U is not reset here: the rotations are applied to whatever columns it holds on entry, so
        // an identity yields the pure rotation.
        if (U) rotate_pair(U + static_cast<i64>(l) * n, U + static_cast<i64>(k) * n, n, c, s);
        ++nt;
      }
    }
    std::printf("  nt = %6d, smax = %11.9lf\n", nt, smax);
    std::fflush(stdout);
    // sweep counts from 0, so it equals the number of earlier sweeps that rotated: 0 if the first
    // finds nothing to do.
    if (nt == 0) return sweep;
  }
  return -nsweep;
}

void lri_pair_block_terms(double* e_out, double* S_out, const double* p, const double* q,
                          const int* blocks, int nb) {
  // A null block list gives zeros here, whereas smax_pair_terms would treat each component as its
  // own block.
  if (!blocks || nb <= 0) {
    *e_out = 0.0;
    *S_out = 0.0;
    return;
  }
  smax_pair_terms(p, q, blocks, nb, -1.0, *e_out, *S_out);
}

} // namespace talvero
