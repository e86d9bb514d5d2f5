// Radial maps, exponent-adapted knee rules, accuracy formulas and the
// descriptor's load, broadcast and print.
#include "dft/grids/radial_quadrature.hpp"

#include "dft/basis_values/shell_cutoffs.hpp"
#include "integrals/one_electron/radial_integrals.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

namespace talvero {

namespace {

constexpr double kRadialFourPi = 4.0 * std::numbers::pi;
constexpr int kScan = 128; // indices examined at each end of a knee rule

// Reads consecutive fields of a record from a running offset.
struct RecordReader {
  // Fields lie back to back, so the order of the get calls defines the record layout. A field of
  // zero bytes is not read and leaves the offset where it is.
  const char* name;
  std::int64_t offset = 0;
  void get(void* data, std::int64_t bytes) {
    if (bytes > 0) rec_read(name, offset, data, bytes);
    offset += bytes;
  }
};

// The 4 pi is already included, so summing f(r) times these weights integrates a spherically
// symmetric f over all space.
inline double knee_weight(double r, double dr) {
  return kRadialFourPi * r * r * dr;
}

} // namespace

// The index is zero-based and q stays strictly inside (0, 1), which keeps the logarithm finite at
// both ends. Since p/q = q^(m-1), dr is the exact derivative with respect to i. With m = 3, i = 0,
// n = 1: q = 0.5, p = 0.125, r = 0.1335 alpha and dr = 0.4286 alpha.
void grid_radial_logm(double* r, double* dr, int m, int i, int n, double alpha) {
  const double q = static_cast<double>(i + 1) / static_cast<double>(n + 1);
  double p = q;
  for (int k = 1; k < m; ++k) p *= q;
  *r = -alpha * std::log1p(-p);
  *dr = alpha * m * p / (static_cast<double>(n + 1) * (1.0 - p) * q);
}

// Far out t vanishes and r grows by a factor e^h per point; inward t grows exponentially and
// drives r to zero much faster. The index may be negative. The factor 1 + beta t in dr comes from
// dt/dx = -beta t.
void grid_radial_knee_point(double* r, double* dr, int i, double beta, double gamma, double delta,
                            double h) {
  const double x = i * h;
  const double t = gamma * std::exp(-beta * (delta + x));
  *r = std::exp(x - t);
  *dr = (1.0 + beta * t) * *r * h;
}

// Passing delta = -ln s ties the knee to s: at x = ln s, t = 0.125 and r = 0.88 s. Both ends are
// found by scanning from a starting index, so a counting call and a filling call agree only if s,
// R, h and tau are identical.
int grid_radial_rule_scales(double* radii, double* weights, double s, double R, double h,
                            double tau) {
  const double L = std::log(s);
  const double K = 4.0 / (s * std::sqrt(std::numbers::pi * s));
  // The scans start half a unit of x inside ln s and half a unit beyond ln R. With s = 1, R = 10,
  // h = 0.1 they start at i0 = -5 and j0 = 28; r is already 16.4 there, so end = 28 and the last
  // radius is about 14.9.
  const int i0 = static_cast<int>((L - 0.5) / h);
  const int j0 = static_cast<int>((std::log(R) + 0.5) / h);
  double r, dr;

  // Kept when all kScan points pass the threshold; the rule then begins at the last index
  // examined.
  int first = i0 - (kScan - 1);
  for (int i = i0; i > i0 - kScan; --i) {
    grid_radial_knee_point(&r, &dr, i, 2.0, 0.125, -L, h);
    if (dr * K * r <= tau) {
      first = i + 1;
      break;
    }
  }
  // Exclusive bound, unlike the inclusive last of the shell rule.
  int end = j0 + kScan;
  for (int j = j0; j < j0 + kScan; ++j) {
    grid_radial_knee_point(&r, &dr, j, 2.0, 0.125, -L, h);
    if (r > R) {
      end = j;
      break;
    }
  }
  // Can be zero or negative if the ends cross; nothing is filled then, but the value is still
  // returned.
  const int count = end - first;
  if (radii != nullptr && weights != nullptr && count > 0) {
    for (int k = first; k < end; ++k) {
      grid_radial_knee_point(&r, &dr, k, 2.0, 0.125, -L, h);
      radii[k - first] = r;
      weights[k - first] = knee_weight(r, dr);
    }
  }
  return count;
}

int grid_radial_rule_shells(double* radii, double* weights, const shell_set_rec* set, int extra,
                            double h, double tau) {
  const int nl = set->lmax + 1;
  if (nl < 1 || set->ne < 1) return 0;
  // One stack block holds four arrays of nl doubles, so the single release through A frees them
  // all; every return after this point needs it.
  auto* A =
      static_cast<double*>(mem(nullptr, 4 * nl * static_cast<std::int64_t>(sizeof(double)), 1));
  double* a = A + nl; // twice the smallest exponent serving l (0: none)
  double* N = A + 2 * nl;
  double* n = A + 3 * nl;

  // An angular momentum without primitives keeps a = A = 0 and is skipped
  // below (its ln 0 would otherwise fix the outer end).
  double Amax = 0.0, amin = 0.0;
  for (int l = 0; l < nl; ++l) {
    // The factor 2 gives the exponent of a squared primitive, exp(-alpha r^2)^2 = exp(-2 alpha
    // r^2).
    A[l] = 2.0 * bfg_max_exponent_of_l(set, l);
    a[l] = 2.0 * bfg_min_exponent_of_l(set, l);
    // N[l] and n[l] stay unset here; the scans test a[l] != 0.0 first, and short-circuiting keeps
    // them from being read.
    if (a[l] == 0.0) continue;
    N[l] = kRadialFourPi / int1e_radial_gauss_integral(2 * l + 2, A[l]);
    n[l] = kRadialFourPi / int1e_radial_gauss_integral(2 * l + 2, a[l]);
    Amax = std::max(Amax, A[l]);
    // Zero in amin means no exponent has been seen yet.
    amin = amin == 0.0 ? a[l] : std::min(amin, a[l]);
  }
  if (Amax == 0.0) {
    mem(A, 0, -1);
    return 0;
  }

  // The knee sits at the length 1/sqrt(Amax), whose logarithm is -g. With Amax = 100, amin = 0.25
  // and h = 0.1, the scans start at i0 = -28 and j0 = 11.
  const double g = 0.5 * std::log(Amax);
  const double f = std::log(amin);
  const int i0 = static_cast<int>((-0.5 - g) / h);
  const int j0 = static_cast<int>((0.5 - 0.5 * f) / h);
  double r, dr;

  // Inner end: significant while some l's steep Gaussian, r^(2l+1) weighted,
  // contributes above tau.
  int first = i0 - (kScan - 1);
  // One significant l is enough to keep a point, and the scan ends at the first point where none
  // is.
  for (int i = i0; i > i0 - kScan; --i) {
    grid_radial_knee_point(&r, &dr, i, 2.0, 0.125, g, h);
    bool significant = false;
    double rp = r; // r^(2l+1)
    for (int l = 0; l < nl && !significant; ++l, rp *= r * r)
      significant = a[l] != 0.0 && N[l] * rp * std::exp(-A[l] * r * r) * dr > tau;
    if (!significant) {
      first = i + 1;
      break;
    }
  }
  // Outer end: the diffuse Gaussians with r^(2l+2).
  int last = j0 + (kScan - 1);
  for (int j = j0; j < j0 + kScan; ++j) {
    grid_radial_knee_point(&r, &dr, j, 2.0, 0.125, g, h);
    bool significant = false;
    double rp = r * r; // r^(2l+2)
    for (int l = 0; l < nl && !significant; ++l, rp *= r * r)
      significant = a[l] != 0.0 && n[l] * rp * std::exp(-a[l] * r * r) * dr > tau;
    if (!significant) {
      last = j - 1;
      break;
    }
  }
  // Extra points continue the same index sequence, so the spacing and the inner points do not
  // change.
  last += extra;
  const int count = last - first + 1;
  if (radii != nullptr && weights != nullptr && count > 0) {
    for (int k = first; k <= last; ++k) {
      grid_radial_knee_point(&r, &dr, k, 2.0, 0.125, g, h);
      radii[k - first] = r;
      weights[k - first] = knee_weight(r, dr);
    }
  }
  mem(A, 0, -1);
  return count;
}

// A smooth ramp: about 4.38 while b is well below 15, then rising by about 0.123 per bit. At b =
// 15 it gives 4.52.
void grid_extent_factor(double* out, double eps) {
  const double b = -std::log2(eps);
  *out = 4.38 + 0.205 * std::log1p(std::exp(0.6 * (b - 15.0)));
}

void grid_points_per_octave(double* out, double eps) {
  const double b = -std::log2(eps);
  *out = b > 4.2 ? 0.91 + 0.0608 * std::pow(b - 4.2, 1.59) : 0.91;
}

// Either output may be null. For b = 20 the exponent is about 8.76 and the scale 0.112.
void grid_partition_params(double* exponent, double* scale, double eps) {
  const double b = -std::log2(eps);
  if (exponent != nullptr) *exponent = 0.748 * std::pow(b + 12.0, 0.71);
  if (scale != nullptr) *scale = 1.0 / (0.38 * b + 1.32);
}

// Builds r^a from the parity and a/2 factors of r^2; a = 5 takes one r and two r^2.
double grid_radial_gauss_value(int a, double b, double c, double r) {
  double e = b * std::exp(-c * r * r);
  if (a & 1) e *= r;
  for (int k = 0; k < a / 2; ++k) e *= r * r;
  return e;
}

// The two counts come first because they size the allocation and all later fields. first_points
// has one entry more than there are atoms, and rotations take nine doubles per atom.
radial_grid_rec* grid_radial_desc_load(const char* name) {
  int ab[2];
  rec_read(name, 0, &ab[0], 4);
  rec_read(name, 4, &ab[1], 4);
  radial_grid_rec* d = grid_radial_desc_alloc(ab[0], ab[1]);
  const std::int64_t a = ab[0], b = ab[1];
  RecordReader in{name, 8};
  in.get(&d->total_points, 4);
  in.get(d->first_points, 4 * (a + 1));
  in.get(d->base_orders, 4 * a);
  in.get(d->angular_counts, 4 * b);
  in.get(&d->partition_exponent, 8);
  in.get(&d->partition_scale_factor, 8);
  in.get(&d->spacing, 8);
  in.get(&d->accuracy, 8);
  in.get(&d->threshold, 8);
  in.get(d->orientation_exponents, 8 * a);
  in.get(d->partition_scales, 8 * a);
  in.get(d->cutoff_radii, 8 * a);
  in.get(d->rotations, 72 * a);
  in.get(d->radii, 8 * b);
  in.get(d->weights, 8 * b);
  return d;
}

// All processes must make these calls in the same order with matching lengths, so the counts
// travel before the other processes allocate. Only the master dereferences desc.
radial_grid_rec* grid_radial_desc_bcast(radial_grid_rec* desc) {
  int a = run_state.master ? desc->natom : 0;
  int b = run_state.master ? desc->nradial : 0;
  message(&a, 1, MSG_INT, 0, 'b');
  message(&b, 1, MSG_INT, 0, 'b');
  radial_grid_rec* d = run_state.master ? desc : grid_radial_desc_alloc(a, b);
  message(&d->total_points, 1, MSG_INT, 0, 'b');
  message(d->first_points, a + 1, MSG_INT, 0, 'b');
  message(d->base_orders, a, MSG_INT, 0, 'b');
  message(d->angular_counts, b, MSG_INT, 0, 'b');
  message(&d->partition_exponent, 1, MSG_DOUBLE, 0, 'b');
  message(&d->partition_scale_factor, 1, MSG_DOUBLE, 0, 'b');
  message(&d->spacing, 1, MSG_DOUBLE, 0, 'b');
  message(&d->accuracy, 1, MSG_DOUBLE, 0, 'b');
  message(&d->threshold, 1, MSG_DOUBLE, 0, 'b');
  message(d->orientation_exponents, a, MSG_DOUBLE, 0, 'b');
  message(d->partition_scales, a, MSG_DOUBLE, 0, 'b');
  message(d->cutoff_radii, a, MSG_DOUBLE, 0, 'b');
  message(d->rotations, 9 * a, MSG_DOUBLE, 0, 'b');
  message(d->radii, b, MSG_DOUBLE, 0, 'b');
  message(d->weights, b, MSG_DOUBLE, 0, 'b');
  return d;
}

void grid_radial_desc_print(const radial_grid_rec* desc) {
  std::printf("\n grid\n");
  for (int i = 0; i < desc->natom; ++i) {
    const int k0 = desc->first_points[i], k1 = desc->first_points[i + 1];
    // An atom without radial points prints l = -1.
    int np = 0, lmax = -1;
    for (int k = k0; k < k1; ++k) {
      np += desc->angular_counts[k];
      lmax = std::max(lmax, grid_lebedev_order(desc->angular_counts[k]));
    }
    std::printf(" atom %3d: nr = %3d, np = %5d, l = %3d\n", i + 1, k1 - k0, np, lmax);
    for (int k = k0; k < k1; ++k) {
      const int n = desc->angular_counts[k];
      // The cube root turns a volume weight into a length, comparable with the radius beside it.
      std::printf("%15.10lf %15.10lf  %3d %4d\n", desc->radii[k], std::cbrt(desc->weights[k]),
                  grid_lebedev_order(n), n);
    }
  }
  // Average points per atom; a descriptor without atoms shows its total.
  const int average = desc->natom > 0 ? desc->total_points / desc->natom : desc->total_points;
  // The average is truncated by integer division and uses the stored total, not the sums printed
  // above.
  std::printf(" atom  * :           np = %5d\n", average);
  std::fflush(stdout);
}

} // namespace talvero
