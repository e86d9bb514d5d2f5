// Private grids for atom clusters: adaptive per-shell Lebedev orders, point
// layout, XC integration over explicit points, smooth partition weights.
#include "dft/grids/cluster_grids.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/xc_blocks.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/angular_shells.hpp"
#include "dft/grids/grid_counts.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kPartitionStep = 4;   // cell-step order of the private grids
// The shell count and scale fix the radii, so the order search and the point layout must be given
// the same pair.
constexpr int kClusterShells = 80;  // radial shells per atom
constexpr double kClusterScale = 7.0;
constexpr double kClusterTolerance = 1e-8;

// Every function of the basis is evaluated wherever it is representable.
void keep_all_functions(basis_rec* basis) {
  // min() is the smallest positive normal double, not the most negative number. The call updates
  // the basis record itself, so cut-offs set earlier for another threshold do not survive it.
  bfg_shell_cutoff_radii(basis, std::numeric_limits<double>::min());
}

// Atom list 0 .. n-1 ended by -1.
int* all_atoms_list(int n) {
  int* list = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(n) + 1), 1));
  for (int a = 0; a < n; ++a) list[a] = a;
  list[n] = -1;
  return list;
}

// Work space of the order search: one shell of points, the partition
// weights, basis values and indices, and two norm vectors.
struct shell_work {
  double* xyz;
  double* w;
  double* part;
  double* values;
  // shell_order swaps these two pointers after each trial that has not converged, so neither is
  // tied to a fixed part of the block.
  double* norm_now;
  double* norm_prev;
  int* list;
  int* index;
  int* offsets;
};

// Norms sum_p w_p chi_k(p)^2 of every function over the n-point shell of
// radius r (factor f = r^2 dr) about atom i.
void shell_norms(shell_work& s, const basis_rec* basis, const double* frame, int i, int n,
                 double r, double f) {
  const int natom = basis->natom, nf = basis->nf;
  bfg_angular_shell(s.xyz, s.w, basis->coords + 3 * static_cast<i64>(i), frame, n, r, f);
  for (int k = 0; k < nf; ++k) s.norm_now[k] = 0.0;
  for (int p = 0; p < n; ++p) {
    const double* x = s.xyz + 3 * p;
    grid_atom_partition_weights(s.part, x, basis->coords, kPartitionStep, natom);
    // The partition weight of atom i limits the norm to that atom's share of space, so the search
    // judges the same weighted integrand that the final grid uses.
    const double w = s.w[p] * s.part[i];
    const int m = bfg_basis_values(basis, x, s.list, s.values, s.index, s.offsets);
    // Power 2 adds w chi^2, and only for the m functions that were evaluated at this point.
    grid_scatter_add_power(s.norm_now, s.values, s.index, m, 2, w);
  }
}

// Chosen Lebedev order of one radial shell (printing the trial lines).
int shell_order(shell_work& s, const basis_rec* basis, const double* frame, int i, double r,
                double f, int o0, double tolerance, bool print) {
  const int nf = basis->nf;
  // With zeros as the previous norms, the first trial compares against nothing: e is then the
  // largest norm itself, and a shell where every function is negligible stops at once with o0.
  for (int k = 0; k < nf; ++k) s.norm_prev[k] = 0.0;
  int last = o0;
  for (int o = o0; o <= GRID_LEBEDEV_MAX_ORDER; o += 6) {
    const int n = grid_lebedev_count(o);
    if (n <= 0) continue;  // no usable rule of this order
    last = o;
    shell_norms(s, basis, frame, i, n, r, f);
    double e = 0.0;
    for (int k = 0; k < nf; ++k) e = std::fmax(e, std::fabs(s.norm_prev[k] - s.norm_now[k]));
    if (print) std::printf("nw=%4d e=%12.10lf\n", n, e);
    // Agreement means that the step up brought nothing new, so the order below is kept. If trials
    // run 11, 17, 23 and 23 agrees with 17, the result is 17.
    if (e <= tolerance) return o == o0 ? o0 : o - 6;
    double* t = s.norm_prev;
    s.norm_prev = s.norm_now;
    s.norm_now = t;
  }
  // Without convergence the highest order that had a usable rule is taken, or o0 if none had.
  return last;
}

int adaptive_orders(double* frames, int* counts, basis_rec* basis, int nrad, double tolerance,
                    double scale) {
  const int natom = basis->natom, nf = basis->nf;
  const bool print = run_state.master != 0;
  // This has to precede every evaluation of basis values in the search, or functions could be cut
  // off by radii from an earlier use of the record.
  keep_all_functions(basis);
  for (int a = 0; a < natom; ++a)
    grid_atom_orientation(frames + 9 * static_cast<i64>(a), basis->coords, a, natom, 0.0);
  const int o0 = grid_ladder_start_order(basis->lmax);

  shell_work s{};
  // One block serves all the double arrays: 3 + 1 doubles for each point of the largest rule,
  // natom partition weights, and nf + 1 each for the values and the two norm vectors. A change to
  // one size must be made in the offsets below as well.
  s.xyz = mem_take_doubles(4 * static_cast<i64>(GRID_LEBEDEV_MAX_POINTS) + natom + 3 * (nf + 1));
  s.w = s.xyz + 3 * GRID_LEBEDEV_MAX_POINTS;
  s.part = s.w + GRID_LEBEDEV_MAX_POINTS;
  s.values = s.part + natom;
  s.norm_now = s.values + nf + 1;
  s.norm_prev = s.norm_now + nf + 1;
  s.list = all_atoms_list(natom);
  // The first nf + 1 ints are the index and the other natom + 1 the offsets.
  s.index = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(nf) + natom + 2), 1));
  s.offsets = s.index + nf + 1;

  int total = 0;
  for (int a = 0; a < natom; ++a) {
    int* own = counts + static_cast<i64>(a) * nrad;
    for (int j = 0; j < nrad; ++j) {
      double r = 0.0, dr = 0.0;
      grid_radial_log3(&r, &dr, nrad, j, scale);
      const int o = shell_order(s, basis, frames + 9 * static_cast<i64>(a), a, r, r * r * dr, o0,
                                tolerance, print);
      // What is stored is the number of points, not the order; grid_points_and_weights passes it
      // straight to bfg_angular_shell. Counts run shell by shell within each atom.
      own[j] = grid_lebedev_count(o);
      total += own[j];
    }
    if (print)
      for (int j = 0; j < nrad; ++j) std::printf("nw=%4d\n", own[j]);
  }
  // The list and index blocks were taken after xyz, and this release of the oldest block is the
  // only one made. The pointer swaps leave s.xyz unchanged, so it still marks the start.
  mem(s.xyz, 0, -1);
  return total;
}

} // namespace

// L / 2 is an integer division: L = 0 or 1 starts at 5, 2 or 3 at 11, 4 or 5 at 17, and a negative
// L counts as 0. The search then climbs in the same steps of 6.
int grid_ladder_start_order(int L) { return 6 * ((L > 0 ? L : 0) / 2) + 5; }

void grid_adaptive_shell_orders(double* frames, int* counts, int* total, basis_rec* basis,
                                int nrad, double tolerance, double scale) {
  *total = adaptive_orders(frames, counts, basis, nrad, tolerance, scale);
}

// Points are laid out atom by atom and shell by shell without gaps, so the caller's arrays must
// hold as many points as the counts add up to. nrad and scale must be those the counts were made
// with.
void grid_points_and_weights(double* weights, double* points, const double* positions,
                             const double* frames, const int* counts, int nrad, double scale,
                             int natoms) {
  double* part = mem_take_doubles(natoms > 0 ? natoms : 1);
  i64 off = 0;
  for (int a = 0; a < natoms; ++a)
    for (int j = 0; j < nrad; ++j) {
      const int n = counts[static_cast<i64>(a) * nrad + j];
      double r = 0.0, dr = 0.0;
      grid_radial_log3(&r, &dr, nrad, j, scale);
      double* x = points + 3 * off;
      double* w = weights + off;
      bfg_angular_shell(x, w, positions + 3 * static_cast<i64>(a),
                        frames + 9 * static_cast<i64>(a), n, r, r * r * dr);
      for (int p = 0; p < n; ++p) {
        grid_atom_partition_weights(part, x + 3 * p, positions, kPartitionStep, natoms);
        // The point keeps only the share of the atom whose shell it lies on; the shares of the
        // other atoms are covered by their own shells.
        w[p] *= part[a];
      }
      off += n;
    }
  mem(part, 0, -1);
}

void grid_xc_points_energy(double* e, double* v, const double* c, basis_rec* basis,
                           const double* weights, const double* points,
                           const functional_rec* functional, int npoints) {
  const int gradient = functional->xc_type > 0 ? 1 : 0;
  // Each function carries its value alone, or its value and three first derivatives when the
  // functional needs the gradient; values, rho and the potential step all rely on this same m.
  const int m = gradient ? 4 : 1;
  const int natom = basis->natom, nf = basis->nf;
  keep_all_functions(basis);
  double* values = mem_take_doubles(static_cast<i64>(m) * (nf > 0 ? nf : 1));
  int* list = all_atoms_list(natom);
  int* index = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(nf) + natom + 2), 1));
  int* offsets = index + nf + 1;

  double sum = 0.0;
  // v is overwritten, not added to, and must have room for nf entries.
  for (int k = 0; k < nf; ++k) v[k] = 0.0;
  for (int p = 0; p < npoints; ++p) {
    const double* x = points + 3 * static_cast<i64>(p);
    const int n = gradient ? bfg_basis_values_d1(basis, x, list, values, index, offsets)
                           : bfg_basis_values(basis, x, list, values, index, offsets);
    double rho[4];
    grid_fit_density_point(rho, c, values, index, m, n, gradient);
    double ex = 0.0, ec = 0.0, ua[xc_d1_len] = {}, ub[xc_d1_len] = {};
    // The same rho is passed for both density arguments, and only ua is carried on into v.
    xc_functional_eval(&ex, &ec, ua, ub, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, rho, rho, functional, 1);
    sum += weights[p] * (ex + ec);
    grid_fit_potential_accumulate(ua, weights[p], v, values, index, m, n, gradient);
  }
  *e = sum;
  mem(values, 0, -1);
}

void grid_xc_cluster_energy(double* e, double* v, const double* c, const shell_set_rec* set1,
                            const shell_set_rec* set2, const shell_set_rec* set3,
                            const shell_set_rec* set4, const double* pos1, const double* pos2,
                            const double* pos3, const double* pos4,
                            const functional_rec* functional) {
  // The cluster basis: the leading non-null sets, function k of the cluster
  // function k of its atoms in the given order.
  const shell_set_rec* sets[4] = {set1, set2, set3, set4};
  const double* pos[4] = {pos1, pos2, pos3, pos4};
  // Counting stops at the first null set, so a set that follows a gap is ignored and its position
  // never read.
  int natom = 0;
  while (natom < 4 && sets[natom]) ++natom;
  double* coords = mem_take_doubles(3 * 4);
  for (int a = 0; a < natom; ++a)
    for (int d = 0; d < 3; ++d) coords[3 * a + d] = pos[a][d];
  const int set_index[4] = {0, 1, 2, 3};
  basis_rec* basis = bas_build(natom, set_index, sets, coords);

  double* frames = mem_take_doubles(9 * 4);
  int* counts = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(natom) * kClusterShells, 1));
  const int total = adaptive_orders(frames, counts, basis, kClusterShells, kClusterTolerance,
                                    kClusterScale);
  double* points = mem_take_doubles(4 * static_cast<i64>(total > 0 ? total : 1));
  // The weights sit behind the 3 * total coordinates in the same block. This is why the order
  // search must finish first: only its total tells how large the block has to be.
  double* weights = points + 3 * static_cast<i64>(total);
  grid_points_and_weights(weights, points, coords, frames, counts, kClusterShells, kClusterScale,
                          natom);
  grid_xc_points_energy(e, v, c, basis, weights, points, functional, total);
  // coords was the first block taken here, and this is the only release; the basis, frames, counts
  // and points all came after it.
  mem(coords, 0, -1);
}

double grid_smooth_partition_weight(double* w, const double* point, const double* centres, int p,
                                    int own, int n) {
  // Taken in logarithms, ln f_j = -d_j - 2^p ln d_j, and scaled by the
  // largest f_j, so that points far from every centre (where each f_j
  // underflows) still get their shares instead of 0/0.
  const double power = std::ldexp(1.0, p > 0 ? p : 0);
  double* logf = mem_take_doubles(n > 0 ? n : 1);
  double top = -HUGE_VAL;
  for (int j = 0; j < n; ++j) {
    const double* R = centres + 3 * static_cast<i64>(j);
    const double dx = point[0] - R[0], dy = point[1] - R[1], dz = point[2] - R[2];
    const double d = dx * dx + dy * dy + dz * dz;
    // On a centre the logarithm would diverge, so the limit, all or nothing, is returned directly.
    // The work block must be released on this path too.
    if (d < 1e-16) {
      *w = j == own ? 1.0 : 0.0;
      mem(logf, 0, -1);
      return *w;
    }
    logf[j] = -d - power * std::log(d);
    top = std::fmax(top, logf[j]);
  }
  double sum = 0.0;
  // The largest term is exp(0) = 1, so the sum is at least 1 and the division is sound. For d =
  // 1000 and 1001 with p = 0, both f_j would underflow, yet the shares come out as about 0.731 and
  // 0.269.
  for (int j = 0; j < n; ++j) sum += std::exp(logf[j] - top);
  *w = std::exp(logf[own] - top) / sum;
  mem(logf, 0, -1);
  return *w;
}

} // namespace talvero
