// Polarisable gas model. Boxes and shells are dealt cyclically over the
// processes; each process evaluates densities and fields of its own points
// and the volumes and energies are summed onto the master per region.
#include "properties/polarizable_gas_model.hpp"

#include "analysis/fragments/fragment_grids.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grids/lebedev.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "integrals/one_electron/density_potential.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// kDx * kEdge is 8 bohr, the side of a box. The box corners are spaced by kZone, also 8, so
// neighbouring boxes meet without shared points or gaps; a change to one of the three constants
// has to keep this equality.
constexpr double kDx = 0.5;          // box grid spacing (bohr)
constexpr int kEdge = 16;            // points per box edge
constexpr double kZone = 8.0;        // width of the switching zone
constexpr int kLebedev = 50;
constexpr int kZoneDivisions = 33;
constexpr int kOuterDivisions = 32;
constexpr double kDensityLimit = 0.01;
constexpr double kSteepness = 1000.0;
constexpr double kGasFourPi = 12.566370614359172;
constexpr double kSphere = 4.1887902047863905;  // 4 pi / 3

// 1/(1 + exp(-a)) without overflow.
double logistic(double a) {
  // Either branch calls exp with an argument that is not positive. For a = -800 the plain formula
  // would need exp(800), which overflows; here the result is 0.
  if (a >= 0.0) return 1.0 / (1.0 + std::exp(-a));
  const double e = std::exp(a);
  return e / (1.0 + e);
}

double norm2(const double* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// Sum over the points of -1/2 w |E|^2.
double energy_of(const prop_pgm_field& field, const double* points, const double* w, int n,
                 std::vector<double>& E) {
  // With no points the field is not evaluated at all. E is scratch owned by the caller, so its
  // storage is reused from box to box.
  if (n == 0) return 0.0;
  E.resize(3 * static_cast<std::size_t>(n));
  field(E.data(), points, n);
  double e = 0.0;
  for (int p = 0; p < n; ++p) e -= 0.5 * w[p] * norm2(E.data() + 3 * p);
  return e;
}

void print_heading(const prop_pgm_result& r) {
  std::printf("\n Polarizable Gas Model\n");
  std::printf(" o=%12.8lf,%12.8lf,%12.8lf\n", r.o[0], r.o[1], r.o[2]);
  std::printf(" rm=%12.8lf\n ra=%12.8lf\n ro=%12.8lf\n rb=%12.8lf\n dx=%12.8lf\n", r.rm, r.ra,
              r.ro, r.rb, kDx);
  std::printf(" Nb=%d nd=%d\n Ns=%d nr=%d\n", r.Nb, kEdge, kLebedev, kZoneDivisions);
  std::fflush(stdout);
}

} // namespace

// The two end tests also keep 1/t and 1/(1 - t) away from a zero divisor. In between the value
// falls smoothly: t = 0.25 gives logistic(4 - 1.333) = 0.935, t = 0.5 gives 0.5.
double prop_pgm_switch(double t) {
  if (t <= 0.0) return 1.0;
  if (t >= 1.0) return 0.0;
  return logistic(1.0 / t - 1.0 / (1.0 - t));
}

// Chain rule on the logistic form, whose derivative is S (1 - S) times that of its argument. At t
// = 0.5 this is -(4 + 4) * 0.25 = -2.
double prop_pgm_switch_derivative(double t) {
  if (t <= 0.0 || t >= 1.0) return 0.0;
  const double S = prop_pgm_switch(t);
  return -(1.0 / (t * t) + 1.0 / ((1.0 - t) * (1.0 - t))) * S * (1.0 - S);
}

double prop_pgm_map(double u) {
  if (u >= 1.0) return 1.0;
  return 1.0 - std::exp(-u / (1.0 - u));
}

// Must stay the exact derivative of prop_pgm_map, since the shells use it as the Jacobian of their
// radii. At u = 0.5 the map is 0.632 and the slope 0.368 / 0.25 = 1.47.
double prop_pgm_map_derivative(double u) {
  if (u >= 1.0) return 0.0;
  return std::exp(-u / (1.0 - u)) / ((1.0 - u) * (1.0 - u));
}

int prop_pgm_box_points(double ro, double rb, double h, double* points, double* weights,
                        const double* o, const double* corner, int n) {
  const double h3 = h * h * h;
  int kept = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double p[3] = {corner[0] + i * h, corner[1] + j * h, corner[2] + k * h};
        const double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
        // t measures the depth into the switching zone. With ro = 10, rb = 18 and a distance of
        // 14, t is 0.5 and a point with h = 0.5 gets the weight 0.125 * 0.5 = 0.0625.
        const double t = (std::sqrt(norm2(d)) - ro) / (rb - ro);
        if (t >= 1.0) continue;
        const double w = t <= 0.0 ? h3 : h3 * prop_pgm_switch(t);
        // Close to t = 1 the switch can underflow to zero; such a point would only cost a density
        // and field evaluation.
        if (!(w > 0.0)) continue;
        std::copy(p, p + 3, points + 3 * kept);
        weights[kept++] = w;
      }
  return kept;
}

// Places one radial quadrature node with spacing 1/N in u and spreads it over a Lebedev sphere
// about o. Each weight is 4 pi r^2 dr/du / N times the angular weight, so the angular weights have
// to sum to one for the total to be a volume.
int prop_pgm_shell_points(double r0, double r1, double* points, double* weights, const double* o,
                          int nleb, int s, int N) {
  // The end nodes s = 0 and s = N are left out because 1/u or 1/(1 - u) would divide by zero
  // there.
  if (s < 1 || s > N - 1) return 0;
  const double u = static_cast<double>(s) / N;
  double r, w;
  if (r1 > 0.0) {
    const double f = prop_pgm_map(u), df = prop_pgm_map_derivative(u);
    // At radius r the box grid carries the factor S(f), since f equals its t. The factor 1 - S(f)
    // here makes the two regions add up to full weight at every radius in the zone.
    const double g = 1.0 - prop_pgm_switch(f);
    if (!(f > 0.0) || !(g > 0.0)) return 0;
    r = r0 + f * (r1 - r0);
    w = kGasFourPi * r * r * g * (r1 - r0) * df / N;
  } else {
    // The outer radius is r0 / S(u), which runs from r0 at u = 0 to infinity at u = 1; the bracket
    // in w is its derivative. At u = 0.5, g is 0.5, r is 2 r0 and dr/du is 8 r0.
    const double a = 1.0 / u, c = 1.0 / (1.0 - u);
    const double g = logistic(a - c);
    if (!(g > 0.0)) return 0;
    r = r0 / g;
    w = kGasFourPi * r * r * (r0 * (a * a + c * c) * (1.0 - g) / g) / N;
  }
  std::vector<double> xyz(3 * static_cast<std::size_t>(nleb)), wl(nleb);
  const int m = grid_lebedev_points(xyz.data(), wl.data(), nleb);
  for (int p = 0; p < m; ++p) {
    for (int c = 0; c < 3; ++c) points[3 * p + c] = o[c] + r * xyz[3 * p + c];
    weights[p] = wl[p] * w;
  }
  return m;
}

// Works in place: kept never passes p, so no unread entry is overwritten. rho is not compacted, so
// its indices no longer match the points afterwards.
int prop_pgm_exclusion_filter(const double* rho, double* weights, double* points, int n,
                              double steepness, double limit, double threshold) {
  int kept = 0;
  for (int p = 0; p < n; ++p) {
    // The negated test also drops a NaN density, and it guarantees a positive divisor limit - rho
    // below.
    if (!(rho[p] < limit)) continue;
    // The damping is 1 at zero density and falls to 0 at the limit. With steepness 1000 and limit
    // 0.01, a density of 0.001 gives exp(-1.11) = 0.33 and 0.005 gives exp(-10) = 4.5e-5.
    const double w = weights[p] * std::exp(-steepness * limit * rho[p] / (limit - rho[p]));
    if (w < threshold) continue;
    weights[kept] = w;
    std::copy(points + 3 * p, points + 3 * p + 3, points + 3 * kept);
    ++kept;
  }
  return kept;
}

// Collective: every process must come here with the same geometry, because the loops are dealt by
// rank and each sum needs all of them. The density is evaluated in region 1 only; the shells count
// as wholly free space.
prop_pgm_result prop_pgm_regions(const double* coords, int natom, double ra,
                                 const std::function<void(double*, const double*, int)>& rho_at,
                                 const prop_pgm_field& field, double threshold) {
  prop_pgm_result r{};
  for (int a = 0; a < natom; ++a)
    for (int c = 0; c < 3; ++c) r.o[c] += coords[3 * a + c] / natom;
  for (int a = 0; a < natom; ++a) {
    const double d[3] = {coords[3 * a] - r.o[0], coords[3 * a + 1] - r.o[1],
                         coords[3 * a + 2] - r.o[2]};
    r.rm = std::max(r.rm, std::sqrt(norm2(d)));
  }
  r.ra = ra;
  r.ro = r.rm + r.ra;
  r.rb = r.ro + kZone;
  // Number of 8-bohr boxes on each side of the centre, rounded up so that 8 Nb exceeds rb. For rb
  // = 18 this is (37 + 15) / 16 = 3, reaching 24 bohr.
  r.Nb = (static_cast<int>(2.0 * r.rb + 1.0) + 15) / 16;
  const bool master = run_state.master != 0;
  if (master) print_heading(r);
  const int P = run_state.nproc, rank = run_state.rank;
  // Sized for a full box of 16^3 points; the shells reuse the same buffers with far fewer.
  std::vector<double> pts(3 * kEdge * kEdge * kEdge), w(kEdge * kEdge * kEdge), rho, E;

  // Region 1: the box grid.
  const int side = 2 * r.Nb;
  const i64 nbox = static_cast<i64>(side) * side * side;
  double sums[3] = {0.0, 0.0, 0.0};  // V1, free volume, energy
  // Box b belongs to process b mod P; with four processes rank 1 takes boxes 1, 5, 9 and so on.
  // The index is unpacked with i fastest.
  for (i64 b = rank; b < nbox; b += P) {
    const int i = static_cast<int>(b % side), j = static_cast<int>((b / side) % side),
              k = static_cast<int>(b / (static_cast<i64>(side) * side));
    const double corner[3] = {r.o[0] + kZone * (i - r.Nb), r.o[1] + kZone * (j - r.Nb),
                              r.o[2] + kZone * (k - r.Nb)};
    int n = prop_pgm_box_points(r.ro, r.rb, kDx, pts.data(), w.data(), r.o, corner, kEdge);
    if (n == 0) continue;
    // The volume has to be summed before the filter, which overwrites w. The sum after it is the
    // free volume, and the difference is the exclusion volume printed below.
    for (int p = 0; p < n; ++p) sums[0] += w[p];
    rho.resize(n);
    rho_at(rho.data(), pts.data(), n);
    n = prop_pgm_exclusion_filter(rho.data(), w.data(), pts.data(), n, kSteepness, kDensityLimit,
                                  threshold);
    for (int p = 0; p < n; ++p) sums[1] += w[p];
    sums[2] += energy_of(field, pts.data(), w.data(), n, E);
  }
  message(sums, 3, MSG_DOUBLE, 0, '+');
  r.V1 = sums[0];
  r.free_volume = sums[1];
  r.E1 = sums[2];
  if (master) {
    std::printf(" Exclusion Volume = %14.8lf\n", r.V1 - r.free_volume);
    std::printf(" Polarization Energy (1) = %14.10lf\n", r.E1);
    std::fflush(stdout);
  }

  // Region 2: shells through the switching zone.
  double zone[2] = {0.0, 0.0};
  // Starts at rank + 1 because shell 0 holds no points.
  for (int s = rank + 1; s < kZoneDivisions; s += P) {
    const int n = prop_pgm_shell_points(r.ro, r.rb, pts.data(), w.data(), r.o, kLebedev, s,
                                        kZoneDivisions);
    for (int p = 0; p < n; ++p) zone[0] += w[p];
    zone[1] += energy_of(field, pts.data(), w.data(), n, E);
  }
  message(zone, 2, MSG_DOUBLE, 0, '+');
  r.V2 = zone[0];
  r.E2 = zone[1];
  if (master) {
    // The last two lines check the quadrature: the switching factors of both regions add to one,
    // so V1 + V2 should approach the volume of the sphere of radius rb.
    std::printf(" V1=%15.8lf\n V2=%15.8lf\n V =%15.8lf\n V =%15.8lf\n", r.V1, r.V2, r.V1 + r.V2,
                kSphere * r.rb * r.rb * r.rb);
    std::printf(" Polarization Energy (2) = %14.10lf\n", r.E2);
    std::fflush(stdout);
  }

  // Region 3: shells outside rb.
  double outer = 0.0;
  for (int s = rank + 1; s < kOuterDivisions; s += P) {
    // r1 = 0 selects the outward map to infinity. That region has no finite volume, so only its
    // energy is summed.
    const int n = prop_pgm_shell_points(r.rb, 0.0, pts.data(), w.data(), r.o, kLebedev, s,
                                        kOuterDivisions);
    outer += energy_of(field, pts.data(), w.data(), n, E);
  }
  message(&outer, 1, MSG_DOUBLE, 0, '+');
  r.E3 = outer;
  if (master) {
    std::printf(" Polarization Energy (3) = %14.10lf\n", r.E3);
    std::fflush(stdout);
  }
  // The sums reached the master alone; this broadcast makes the returned result equal on all
  // processes.
  for (double* v : {&r.V1, &r.free_volume, &r.E1, &r.V2, &r.E2, &r.E3})
    message(v, 1, MSG_DOUBLE, 0, 'b');
  return r;
}

void prop_density_at_points(double* rho, const double* points, const double* D,
                            const basis_rec* basis, const basis_rec* small, int n) {
  prop_density_on_points(rho, points, D, basis, small, n, std::numeric_limits<double>::lowest());
}

void prop_polarizable_gas_model(double threshold, const char* molecule, const char* basis_name,
                                const char* density, int four) {
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const double ra = bfg_shell_cutoff_radii(basis, threshold);
  const int nf = basis->nf;
  const i64 np = static_cast<i64>(nf) * (nf + 1) / 2;
  std::vector<double> D(np + 1, 0.0);
  if (master) rec_read(density, 0, D.data(), 8 * np);
  // Each process evaluates its own points and so needs the whole density. The count is passed as
  // an int, which holds np up to nf = 65535.
  message(D.data(), static_cast<int>(np), MSG_DOUBLE, 0, 'b');

  // The density of a relativistic basis holds the small components too, as
  // the field's integrals do.
  const basis_rec* small = prop_small_component_basis(basis_name, mol, four, threshold);
  auto rho_at = [&](double* out, const double* points, int n) {
    prop_density_at_points(out, points, D.data(), basis, small, n);
  };
  // Kept outside the lambda so its storage is reused between calls; field refers to it and to the
  // other locals, and so must not outlive this function.
  std::vector<double> blocks;
  auto field = [&](double* out, const double* points, int n) {
    // Electrons: the gradient of sum D <m| 1/|r - p| |n>; nuclei: of -Z/|p - R|.
    blocks.assign(4 * static_cast<std::size_t>(n), 0.0);
    int1e_density_potential_at_points_serial(blocks.data(), points, D.data(), basis, 1, n,
                                             threshold, four);
    for (int p = 0; p < n; ++p) {
      double* e = out + 3 * p;
      // Each point has four values in blocks; the gradient is in the last three, hence the offset
      // of 1.
      for (int c = 0; c < 3; ++c) e[c] = blocks[4 * p + 1 + c];
      for (int a = 0; a < mol->natom; ++a) {
        const double d[3] = {points[3 * p] - mol->coords[3 * a],
                             points[3 * p + 1] - mol->coords[3 * a + 1],
                             points[3 * p + 2] - mol->coords[3 * a + 2]};
        const double r2 = norm2(d);
        // A point exactly on a nucleus would divide by zero, so that nucleus adds nothing there;
        // centres without charge are passed over.
        if (!(r2 > 0.0) || mol->charge[a] == 0.0) continue;
        // The gradient of -Z/|d| is +Z d/|d|^3. For Z = 1 and d = (2, 0, 0), f is 1/8 and the x
        // component gains 0.25. The sign must match that of the electron part, since the two are
        // added before squaring.
        const double f = mol->charge[a] / (r2 * std::sqrt(r2));
        for (int c = 0; c < 3; ++c) e[c] += f * d[c];
      }
    }
  };
  prop_pgm_regions(mol->coords, mol->natom, ra, rho_at, field, threshold);
  mem(mol, 0, -1);
}

} // namespace talvero
