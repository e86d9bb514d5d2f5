// Sparse orbital rotation, localisation and orthogonalisation sweeps.
#include "analysis/mbf_density/sparse_orb_rotations.hpp"

#include "numeric/kernels/half_angle.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "scf/local/population_localization.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {
namespace sorot {

using i64 = std::int64_t;

// Skip threshold of the block-localisation pair terms, 2^-96.
constexpr double kLocalizePairSkip = 1.262177448353619e-29;

inline double* vec_at(double* V, int k, int n) { return V + static_cast<i64>(k) * n; }

// Segments of blocks off[b] .. off[b+1]-1 while off[b] < n.
void prune_segments(double* x, const int* off, int n, double p) {
  // The test is on the segment as a whole: with p = 1e-3, the segment (8e-4, 8e-4) has the squared
  // norm 1.28e-6 and is kept, though both elements are below p. The strict comparison makes p = 0
  // prune nothing. Some entry of off must reach n to end the walk.
  const double p2 = p * p;
  for (int b = 0; off[b] < n; ++b) {
    const int lo = off[b], hi = off[b + 1] < n ? off[b + 1] : n;
    double sq = 0.0;
    for (int k = lo; k < hi; ++k) sq += x[k] * x[k];
    if (sq < p2)
      for (int k = lo; k < hi; ++k) x[k] = 0.0;
  }
}

// y += a x over n elements.
void add_scaled(double* y, const double* x, double a, int n) {
  for (int k = 0; k < n; ++k) y[k] += a * x[k];
}

} // namespace sorot

int oos_ov_jacobi_sweep(double* V, double* A, int n, int No, double t) {
  int nrot = 0;
  for (int i = 0; i < No; ++i) {
    for (int j = No; j < n; ++j) {
      const std::int64_t ji = static_cast<std::int64_t>(j) * (j + 1) / 2 + i;
      const double f = A[ji];
      // Written as a negated >= so that a NaN coupling is skipped too.
      if (!(std::fabs(f) >= t)) continue;
      // i(i+3)/2 is i(i+1)/2 + i, the packed position of the diagonal element.
      const double aii = A[static_cast<std::int64_t>(i) * (i + 3) / 2];
      const double ajj = A[static_cast<std::int64_t>(j) * (j + 3) / 2];
      double s = 0.0, c = 1.0;
      // Twice the rotation angle has a sine proportional to -f and a cosine proportional to (ajj -
      // aii)/2, which makes the new coupling zero and leaves the lower value on i. For aii = 1,
      // ajj = 3 and f = 1 the angle is -22.5 degrees and the new aii is 2 - sqrt(2) = 0.586.
      oos_half_angle_sincos(&s, &c, -f, -(aii - ajj) / 2.0);
      // A and V take the same s and c, so A stays the matrix in the current orbitals and later
      // pairs read up-to-date elements.
      mat_packed_jacobi_rotate(A, i, j, n, s, c);
      vec_plane_rotate(sorot::vec_at(V, i, n), sorot::vec_at(V, j, n), n, s, c);
      ++nrot;
    }
  }
  return nrot;
}

int oos_ov_rotation_sweep(double* V, const double* Fvo, const double* diag, const int* off, int n,
                          int No, double t, double p) {
  const int nv = n - No;
  int nrot = 0;
  for (int i = 0; i < No; ++i) {
    for (int j = No; j < n; ++j) {
      const double f = Fvo[static_cast<std::int64_t>(i) * nv + (j - No)];
      if (!(std::fabs(f) >= t)) continue;
      double s = 0.0, c = 1.0;
      // Same angle as in oos_ov_jacobi_sweep, but f and diag describe the orbitals before the
      // sweep. Rotations after the first one on a vector are therefore approximate, and a further
      // sweep needs both arrays formed anew.
      oos_half_angle_sincos(&s, &c, -f, -(diag[i] - diag[j]) / 2.0);
      double* vi = sorot::vec_at(V, i, n);
      double* vj = sorot::vec_at(V, j, n);
      vec_plane_rotate(vi, vj, n, s, c);
      sorot::prune_segments(vi, off, n, p);
      sorot::prune_segments(vj, off, n, p);
      ++nrot;
    }
  }
  return nrot;
}

void oos_vectors_segments_prune(double* V, const int* off, int n, double p) {
  for (int k = 0; k < n; ++k) sorot::prune_segments(sorot::vec_at(V, k, n), off, n, p);
}

void oos_vector_segments_prune(double* x, const int* off, int n, double p) {
  sorot::prune_segments(x, off, n, p);
}

int oos_vectors_normalize(double* V, int n) {
  int nzero = 0;
  for (int k = 0; k < n; ++k) {
    double* v = sorot::vec_at(V, k, n);
    double sq = 0.0;
    for (int l = 0; l < n; ++l) sq += v[l] * v[l];
    // A vector can be exactly zero once all its segments are pruned; dividing by its norm would
    // fill it with NaN.
    if (sq == 0.0) {
      ++nzero;
      continue;
    }
    const double f = 1.0 / std::sqrt(sq);
    for (int l = 0; l < n; ++l) v[l] *= f;
  }
  return nzero;
}

int oos_block_localize_sweep(double* V, const int* off, int nblk, int m, double t, double p) {
  const int len = off[nblk];
  int nrot = 0;
  for (int d = 1; d < m; ++d) {
    double* vd = sorot::vec_at(V, d, len);
    for (int i = 0; i < d; ++i) {
      double* vi = sorot::vec_at(V, i, len);
      double P = 0.0, Q = 0.0;
      lri_pair_block_terms(&P, &Q, vi, vd, off, nblk);
      // With both terms practically zero the pair has no defined angle.
      if (P * P + Q * Q < sorot::kLocalizePairSkip) continue;
      // A quarter of the polar angle of (Q, P): two half-angle steps.
      double s1 = 0.0, c1 = 1.0, s = 0.0, c = 1.0;
      // For P = 1 and Q = 0 the polar angle is 90 degrees; the first call gives 45 and the second
      // 22.5, so s = 0.383 is compared with t.
      oos_half_angle_sincos(&s1, &c1, P, Q);
      oos_half_angle_sincos(&s, &c, s1, c1);
      if (!(std::fabs(s) >= t)) continue;
      vec_plane_rotate(vi, vd, len, s, c);
      sorot::prune_segments(vi, off, len, p);
      sorot::prune_segments(vd, off, len, p);
      ++nrot;
    }
  }
  return nrot;
}

int oos_pair_orthogonalize_sweep(double* V, const double* S, const int* off, int n, int m,
                                 double t, double p) {
  int nupd = 0;
  for (int i = 1; i < m; ++i) {
    double* vi = sorot::vec_at(V, i, n);
    for (int j = 0; j < i; ++j) {
      const double s = S[static_cast<std::int64_t>(i) * (i + 1) / 2 + j];
      if (!(std::fabs(s) >= t)) continue;
      double* vj = sorot::vec_at(V, j, n);
      // The second update uses the vj just changed. For unit vectors with overlap s this leaves 3
      // s^3 / 8, so 0.1 drops to 0.000375. Norms are not restored here.
      sorot::add_scaled(vj, vi, -s / 2.0, n);
      sorot::add_scaled(vi, vj, -s / 2.0, n);
      sorot::prune_segments(vi, off, n, p);
      sorot::prune_segments(vj, off, n, p);
      ++nupd;
    }
  }
  return nupd;
}

int oos_project_out_sweep(double* Vo, double* Vv, const double* S, const int* off, int n,
                          int mo, double t, double p, int mv) {
  int nupd = 0;
  for (int i = 0; i < mo; ++i) {
    double* oi = sorot::vec_at(Vo, i, n);
    for (int j = 0; j < mv; ++j) {
      const double d = S[static_cast<std::int64_t>(i) * mv + j];
      if (!(std::fabs(d) >= t)) continue;
      double* vj = sorot::vec_at(Vv, j, n);
      // This removes the whole overlap when v_j has unit length. It leaves the overlaps with the
      // other virtual vectors alone only if those are orthogonal to v_j.
      sorot::add_scaled(oi, vj, -d, n);
      sorot::prune_segments(oi, off, n, p);
      // v_j is not updated, but pruning can still change it, so Vv is an output as well.
      sorot::prune_segments(vj, off, n, p);
      ++nupd;
    }
  }
  return nupd;
}

} // namespace talvero
