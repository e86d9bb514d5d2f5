// Descriptor grids: builders from the basis exponents, angular orders per
// radial shell, and the expansion into points and weights.
#include "dft/grids/descriptor_grids.hpp"

#include "dft/grids/angular_order_model.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/block_norms.hpp"
#include "dft/basis_values/dm_block_kernels.hpp"
#include "dft/basis_values/point_kernels.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/angular_shells.hpp"
#include "dft/grids/atomic_partition.hpp"
#include "dft/grids/lebedev.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/near_atoms.hpp"
#include "dft/grids/partition_weights.hpp"
#include "dft/grids/radial_quadrature.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
// The stored radial weights are 4 pi r^2 dr, so bfg_angular_shell is handed them divided by this
// constant, here and in both expansions into points.
constexpr double kFourPi = 4.0 * std::numbers::pi;
constexpr int kCellStep = 4;  // iterations of the cell-step partition

void set_identity(double* m) {
  // Indices 0, 4 and 8 are the diagonal, so the result is the same whether the nine numbers are
  // read by row or by column.
  for (int q = 0; q < 9; ++q) m[q] = q % 4 == 0 ? 1.0 : 0.0;
}

// Smallest-magnitude exponent over all atoms with exponents (0 without any).
double most_diffuse(const basis_rec* basis) {
  // Zero doubles as "nothing found yet": the first set with exponents replaces it, later ones only
  // if smaller. The caller must therefore test for 0 before dividing by the result.
  double lo = 0.0;
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    if (set->ne < 1) continue;
    const double e = std::fabs(bfg_set_min_exponent(set));
    if (lo == 0.0 || e < lo) lo = e;
  }
  return lo;
}

// Start rule of an atom: the first usable rule of order at least its base
// order (0 points above order 131).
int start_count(int base_order) { return grid_lebedev_next_count(base_order); }

// Fills the rules of all atoms at their offsets with rule(atom, radii,
// weights), one start rule per atom; returns the total points.
template <class Rule>
void fill_atoms(radial_grid_rec* d, const basis_rec* basis, Rule rule) {
  // The offsets grow as the loop runs: the rule of atom a writes at first_points[a], and only its
  // returned length fixes first_points[a + 1]. The arrays must already have room for everything
  // the rule returns, which is why both builders run the same rule once with null pointers to
  // count.
  d->first_points[0] = 0;
  d->total_points = 0;
  for (int a = 0; a < d->natom; ++a) {
    const int o = d->first_points[a];
    const int nr = rule(a, d->radii + o, d->weights + o);
    set_identity(d->rotations + 9 * static_cast<i64>(a));
    // With lmax = 2 the base order is 8, and the first usable rule at or above it is order 9 with
    // 38 points. The base order itself is kept, since the later order searches start again from
    // it.
    d->base_orders[a] = 4 * basis->sets[a]->lmax;
    const int count = start_count(d->base_orders[a]);
    for (int k = 0; k < nr; ++k) d->angular_counts[o + k] = count;
    d->total_points += nr * count;
    d->first_points[a + 1] = o + nr;
  }
}

// Partition weight factor of a point of atom `atom`'s shell.
double partition(const radial_grid_rec* d, const double* coords, const double* point, int atom,
                 const int* list, int own, int nlist, int kind) {
  // The two kinds number the atom differently: the exponent cell function takes its position `own`
  // in the near-atom list, the cell-step partition its global number `atom` and ignores the list.
  if (kind < 1) {
    double w = 1.0;
    bfg_partition_weight_grad(&w, nullptr, nullptr, d->partition_scales, point, coords,
                              d->partition_exponent, list, own, nlist, 0);
    return w;
  }
  double q = 0.0;
  grid_partition_weight(&q, point, coords, kCellStep, atom, d->natom);
  return q;
}

// Lebedev orders of one radial shell by the change of the product matrix.
struct OrderSearch {
  basis_rec* basis = nullptr;
  const radial_grid_rec* desc = nullptr;
  int kind = 0;
  double eps = 0.0, b = 0.0;
  double* xyz = nullptr;     // one shell of points
  double* w = nullptr;       // and weights
  int* list = nullptr;       // near atoms of the shell
  double* values = nullptr;  // basis values at one point
  int* idx = nullptr;        // their global and then local numbers
  int* off = nullptr;        // per listed atom
  int* local = nullptr;      // first local function of each listed atom
  int* shells = nullptr;     // local shell offsets
};

// Matrix of weighted products chi_k chi_l over the shell's n points, over
// the listed atoms' functions (local numbering).
void shell_products(OrderSearch& s, double* M, int atom, int own, int nlist, int n) {
  const basis_rec* basis = s.basis;
  const double* coords = basis->coords;
  for (int k = 0; k < n; ++k) {
    const double* p = s.xyz + 3 * k;
    double w = s.w[k] * partition(s.desc, coords, p, atom, s.list, own, nlist, s.kind);
    // The factor is at least 1, so it can only raise the weight of a point, most strongly close to
    // a listed nucleus. With b at 0 or below the points keep their plain weights.
    if (s.b > 0.0 && nlist > 0) {
      double F = 1.0;
      grid_shell_weight_factor(&F, p, coords, s.list, nlist, s.b, 0x1p-48);
      w *= F;
    }
    const int nf = bfg_basis_values(basis, p, s.list, s.values, s.idx, s.off);
    // bfg_basis_values leaves global function numbers in idx, but M covers just the listed atoms.
    // If an atom's first function is 30 globally and 5 locally, the shift is -25 and function 32
    // becomes 7. Without this step the products would land outside the packed matrix.
    for (int q = 0; q < nlist; ++q) {
      const int shift = s.local[q] - basis->atom_first[s.list[q]];
      for (int i = s.off[q]; i < s.off[q + 1]; ++i) s.idx[i] += shift;
    }
    const double one = 1.0;
    grid_vxc_matrix_point(w, M, &one, s.values, s.idx, 1, nf);
  }
}

// Chosen order of the radial shell at radius r (weight wr) of atom `atom`.
int shell_order(OrderSearch& s, int atom, double r, double wr) {
  // Raises the order until two successive usable rules give nearly the same product matrix, then
  // returns the lower of the two. The near atoms come from the basis's cut-off radii, so those
  // must be set before the call.
  const basis_rec* basis = s.basis;
  const radial_grid_rec* d = s.desc;
  int own = 0;
  const int nlist = grid_atoms_near_shell(s.list, &own, basis->coords, basis->atom_radius2, atom,
                                          basis->natom, r);
  // Local numbering of the listed atoms' functions and shells.
  int nl = 0, ns = 0;
  // Entry k is the first local function of shell k and the last entry is the total, so ns shells
  // need ns + 1 entries. An s shell followed by a p shell gives 0, 1, 4.
  s.shells[0] = 0;
  for (int q = 0; q < nlist; ++q) {
    const shell_set_rec* set = basis->sets[s.list[q]];
    s.local[q] = nl;
    for (int k = 0; k < set->ns; ++k) {
      nl += 2 * set->shell_l[k] + 1;
      s.shells[++ns] = nl;
    }
  }
  const int base = d->base_orders[atom];
  const int count0 = start_count(base);
  // No rule reaches the base order here. The order is returned as it is, and grid_lebedev_count
  // later turns an order above the table into 0 points.
  if (count0 == 0) return base;
  const int O0 = grid_lebedev_order(count0);
  // One triangle including the diagonal: 3 local functions need 6 elements. The product is formed
  // in 64 bits because it grows with the square of the function count.
  const i64 np = static_cast<i64>(nl) * (nl + 1) / 2;
  double* block = mem_take_doubles(2 * np + 1);
  double* prev = block;
  double* cur = block + np;
  // With a zero matrix to compare against, the first pass measures the whole matrix of the start
  // rule. If even that is below the limit, as for a shell of negligible weight, the start order is
  // returned at once.
  vec_fill(prev, np, 0.0);
  const double* centre = basis->coords + 3 * static_cast<i64>(atom);
  const double* frame = d->rotations + 9 * static_cast<i64>(atom);
  int chosen = O0, last = O0;
  for (int O = O0; O <= GRID_LEBEDEV_MAX_ORDER; O += 2) {
    const int n = grid_lebedev_count(O);
    // Orders without a usable rule have a negative count and are passed over, so a step can be
    // wider than 2: after order 11 (50 points) comes order 15 (86 points), because 13 has none.
    if (n <= 0) continue;
    last = O;
    bfg_angular_shell(s.xyz, s.w, centre, frame, n, r, wr / kFourPi);
    vec_fill(cur, np, 0.0);
    shell_products(s, cur, atom, own, nlist, n);
    // The difference overwrites the older matrix, which is no longer needed. After the swap that
    // storage becomes `cur` and is cleared before the next rule is summed.
    for (i64 e = 0; e < np; ++e) prev[e] = cur[e] - prev[e];
    const double change = bfg_packed_block_rms_max(prev, s.shells, ns);
    // Dividing by the spacing makes the limit proportional to it: with eps = 1e-6 and a spacing of
    // 0.1 a change of up to 1e-7 is accepted. The spacing must therefore be set and nonzero.
    if (change / d->spacing <= s.eps) {
      mem(block, 0, -1);
      // `chosen` is still the order before O, since it is updated only after a failed test. If
      // orders 11 and 15 agree, 11 is returned.
      return chosen;
    }
    chosen = O;
    // Only the pointers change places, so the release must go through `block` and not through
    // `prev` or `cur`.
    std::swap(prev, cur);
  }
  mem(block, 0, -1);
  // No pair of rules agreed, so the highest usable order tried is taken.
  return last;
}

} // namespace

// The radial rules are sized in one pass and filled in a second one with identical arguments.
// Changing the arguments of one pass alone would make the filled length differ from the allocated
// one.
radial_grid_rec* grid_radial_desc_from_basis(const basis_rec* basis, double eps, double tau) {
  const int natom = basis->natom;
  const double lo = most_diffuse(basis);
  // The cap keeps the grid from ending too early when all functions are compact: a smallest
  // exponent of 2 is treated as 0.5, which gives e2 = 1 and R = E. A basis without exponents takes
  // the same value.
  const double alpha_lo = lo > 0.0 ? std::min(0.5, lo) : 0.5;
  const double e2 = 2.0 * alpha_lo;
  double E = 0.0, P = 0.0;
  grid_extent_factor(&E, eps);
  grid_points_per_octave(&P, eps);
  const double R = E / std::sqrt(e2);
  const double h = std::numbers::ln2 / P;
  auto inner = [&](int a) {
    const shell_set_rec* set = basis->sets[a];
    // The inner scale is the length 1/sqrt(2 alpha) of the steepest function; an exponent of 50
    // gives 0.1 bohr. Both callers check that the set has exponents first.
    return std::sqrt(0.5 / std::fabs(bfg_set_max_exponent(set)));
  };
  int total = 0;
  for (int a = 0; a < natom; ++a)
    total += basis->sets[a]->ne > 0 ? grid_radial_rule_scales(nullptr, nullptr, inner(a), R, h, tau)
                                    : 0;
  radial_grid_rec* d = grid_radial_desc_alloc(natom, total);
  d->spacing = h;
  d->accuracy = eps;
  d->threshold = tau;
  // Must come before the loop that fills partition_scales, which multiplies by the factor written
  // here.
  grid_partition_params(&d->partition_exponent, &d->partition_scale_factor, eps);
  fill_atoms(d, basis, [&](int a, double* r, double* w) {
    return basis->sets[a]->ne > 0 ? grid_radial_rule_scales(r, w, inner(a), R, h, tau) : 0;
  });
  // Every atom gets the same values, taken from the most diffuse exponent of the whole basis,
  // unlike grid_radial_desc_set_exponents, which uses each atom's own.
  for (int a = 0; a < natom; ++a) {
    d->orientation_exponents[a] = e2;
    d->partition_scales[a] = e2 * d->partition_scale_factor;
    d->cutoff_radii[a] = R * R;
  }
  return d;
}

// The same counting and filling rule serves both passes, so the lengths agree. An atom without
// exponents gets no radial points but keeps its place in the per-atom arrays.
radial_grid_rec* grid_radial_desc_from_shells(const basis_rec* basis, int extra, double h,
                                              double tau) {
  const int natom = basis->natom;
  auto count = [&](int a, double* r, double* w) {
    const shell_set_rec* set = basis->sets[a];
    return set->ne > 0 ? grid_radial_rule_shells(r, w, set, extra, h, tau) : 0;
  };
  int total = 0;
  for (int a = 0; a < natom; ++a) total += count(a, nullptr, nullptr);
  radial_grid_rec* d = grid_radial_desc_alloc(natom, total);
  d->spacing = h;
  d->threshold = tau;
  // The allocation clears only the header, so these arrays would otherwise hold whatever was in
  // the memory.
  for (int a = 0; a < natom; ++a)
    d->orientation_exponents[a] = d->partition_scales[a] = d->cutoff_radii[a] = 0.0;
  fill_atoms(d, basis, count);
  return d;
}

// The cut-off is where exp(-2 alpha d^2), the square of the most diffuse Gaussian, has fallen to
// tau. For tau = 1e-6 and alpha = 0.25 the squared radius is 13.82 / 0.5 = 27.6. The partition
// scale uses the factor stored at the time of the call, so a descriptor that still has 0 there
// gets scales of 0.
void grid_radial_desc_set_exponents(radial_grid_rec* desc, const basis_rec* basis, double tau) {
  const double t = -std::log(tau);
  for (int a = 0; a < desc->natom; ++a) {
    const double alpha = std::fabs(bfg_set_min_exponent(basis->sets[a]));
    desc->orientation_exponents[a] = 2.0 * alpha;
    desc->cutoff_radii[a] = t / (2.0 * alpha);
    desc->partition_scales[a] = 2.0 * alpha * desc->partition_scale_factor;
  }
}

void grid_shell_set_min_exponent_pair(double* twice, double* ratio, const shell_set_rec* set,
                                      double x) {
  *twice = 2.0 * bfg_set_min_exponent(set);
  *ratio = x / *twice;
}

void grid_shell_weight_factor(double* out, const double* point, const double* coords,
                              const int* list, int n, double a, double b) {
  double f = 1.0;
  for (int q = 0; q < n; ++q) {
    const double* A = coords + 3 * static_cast<i64>(list[q]);
    const double dx = point[0] - A[0], dy = point[1] - A[1], dz = point[2] - A[2];
    const double d2 = dx * dx + dy * dy + dz * dz;
    // b keeps the term finite on a nucleus: with b = 2^-48 and d = 0 it is 2^24.
    f += std::exp(-a * d2) / std::sqrt(d2 + b);
  }
  *out = f;
}

void grid_radial_desc_adapt_orders(radial_grid_rec* desc, basis_rec* basis, int kind, double eps,
                                   double b) {
  const int natom = desc->natom;
  const int nbf = basis->nf;
  // These radii decide which atoms shell_order lists as near, so they must be in place before the
  // search. They stay changed in the basis after the call.
  bfg_shell_cutoff_radii(basis, eps / 1024.0);
  // Each process fills in only its own shells and the results are later added up, so all other
  // entries must be 0.
  std::fill(desc->angular_counts, desc->angular_counts + desc->nradial, 0);
  if (run_state.master)
    for (int a = 0; a < natom; ++a)
      grid_atom_orientation(desc->rotations + 9 * static_cast<i64>(a), basis->coords, a, natom,
                            desc->orientation_exponents[a]);
  // All processes must search with identical frames, so the master's are sent round before any
  // shell is generated.
  grid_bcast_doubles(desc->rotations, 9 * static_cast<i64>(natom));

  int nshell = 0;
  for (int a = 0; a < natom; ++a) nshell += basis->sets[a]->ns;
  OrderSearch s;
  s.basis = basis;
  s.desc = desc;
  s.kind = kind;
  s.eps = eps;
  s.b = b;
  // One block holds the coordinates (3 per point), the weights (1 per point) and the basis values,
  // sized for the largest rule so that no order needs a new allocation.
  s.xyz = mem_take_doubles(4 * static_cast<i64>(GRID_LEBEDEV_MAX_POINTS) + nbf + 1);
  s.w = s.xyz + 3 * GRID_LEBEDEV_MAX_POINTS;
  s.values = s.w + GRID_LEBEDEV_MAX_POINTS;
  // The sum covers five arrays: natom + 1 for the list, nbf for the numbers, natom + 1 each for
  // offsets and first functions, and nshell + 1 for the shell offsets.
  s.list = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(nbf) + 3 * natom + nshell + 4), 1));
  s.idx = s.list + natom + 1;
  s.off = s.idx + nbf;
  s.local = s.off + natom + 1;
  s.shells = s.local + natom + 1;

  // Shells are dealt by their running number over all atoms: with 4 processes, rank 1 takes 1, 5,
  // 9 and so on. The costly outer and cheap inner shells of an atom are thus spread out.
  for (int a = 0; a < natom; ++a)
    for (int j = desc->first_points[a]; j < desc->first_points[a + 1]; ++j)
      if (j % run_state.nproc == run_state.rank)
        desc->angular_counts[j] = shell_order(s, a, desc->radii[j], desc->weights[j]);
  mem(s.xyz, 0, -1);

  // Orders to every process, then turned into point counts.
  for (int j0 = 0; j0 < desc->nradial; j0 += 1 << 28) {
    const int n = std::min(desc->nradial - j0, 1 << 28);
    message(desc->angular_counts + j0, n, MSG_INT, 0, '+');
    message(desc->angular_counts + j0, n, MSG_INT, 0, 'b');
  }
  desc->total_points = 0;
  for (int j = 0; j < desc->nradial; ++j) {
    // Until here the array holds orders, not counts. The lower bound of 0 keeps a negative table
    // entry from reducing the total.
    desc->angular_counts[j] = std::max(grid_lebedev_count(desc->angular_counts[j]), 0);
    desc->total_points += desc->angular_counts[j];
  }
}

void grid_radial_desc_pair_orders(radial_grid_rec* desc, const double* coords, double eps) {
  const int natom = desc->natom;
  // The model takes the accuracy as a number of bits: eps = 2^-20 gives 20.
  const double beta = -std::log2(eps);
  desc->total_points = 0;
  std::vector<double> order, sum;
  for (int i = 0; i < natom; ++i) {
    const double c = desc->orientation_exponents[i];
    grid_atom_orientation(desc->rotations + 9 * static_cast<i64>(i), coords, i, natom, c);
    const int k0 = desc->first_points[i], nk = desc->first_points[i + 1] - k0;
    const double base = desc->base_orders[i];
    order.assign(nk, base);
    // (base + 1)^2 is the number of spherical harmonics up to the base order. Without neighbours
    // it makes the widening below exactly 1, so the base order survives unchanged.
    sum.assign(nk, (base + 1) * (base + 1));
    // Every neighbour asks for the order the model gives at the point's
    // scaled radius and the scaled distance; the largest demand counts, and
    // the sum of m(m + 1) over the neighbours widens it.
    const double sc = std::sqrt(c);
    for (int j = 0; j < natom; ++j) {
      if (j == i) continue;
      const double dx = coords[3 * j] - coords[3 * i], dy = coords[3 * j + 1] - coords[3 * i + 1],
                   dz = coords[3 * j + 2] - coords[3 * i + 2];
      const double R = std::sqrt(dx * dx + dy * dy + dz * dz);
      for (int k = 0; k < nk; ++k) {
        const double v = test_model_angular_order(sc * desc->radii[k0 + k], sc * R, beta);
        // Orders beyond the largest rule only saturate the choice below.
        const double m = std::trunc(std::min(v, 65536.0) + 0.5);
        order[k] = std::max(order[k], m);
        sum[k] += m * (m + 1);
      }
    }
    for (int k = 0; k < nk; ++k) {
      const double o = order[k];
      // The factor is 1 + (1 - exp(1 - s)) / 2 with s = sum / (o + 1)^2, so it stays below 1.5
      // however many neighbours there are. For base order 8 and one neighbour asking for 20, s =
      // 501 / 441, the factor is 1.064 and the order becomes 21, a rule of 170 points.
      const double widened = std::trunc((1 - 0.5 * std::expm1(1 - sum[k] / ((o + 1) * (o + 1)))) * o);
      // Above the largest order start_count would return 0 points, so the demand is cut to 131
      // first.
      const int chosen = static_cast<int>(std::min(widened, double(GRID_LEBEDEV_MAX_ORDER)));
      desc->angular_counts[k0 + k] = start_count(chosen);
      desc->total_points += desc->angular_counts[k0 + k];
    }
  }
}

void grid_radial_desc_points(double* weights, double* xyz, const double* coords,
                             const radial_grid_rec* desc, int kind) {
  const int natom = desc->natom;
  const i64 total = desc->total_points;
  const bool master = run_state.master != 0;
  // Only the master has a result array, so the other processes take room for all weights behind
  // the shell buffers and add up there.
  double* shell = mem_take_doubles(4 * static_cast<i64>(GRID_LEBEDEV_MAX_POINTS) +
                                   (master ? 0 : total) + 1);
  double* sw = shell + 3 * GRID_LEBEDEV_MAX_POINTS;
  double* W = master ? weights : sw + GRID_LEBEDEV_MAX_POINTS;
  int* list = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(natom) + 1), 1));
  // Each process writes only its share of the points; the zeros in between make the final sum give
  // every weight once.
  vec_fill(W, total, 0.0);
  i64 at = 0;
  for (int a = 0; a < natom; ++a) {
    const double* centre = coords + 3 * static_cast<i64>(a);
    const double* frame = desc->rotations + 9 * static_cast<i64>(a);
    for (int j = desc->first_points[a]; j < desc->first_points[a + 1]; ++j) {
      const int n = desc->angular_counts[j];
      const double r = desc->radii[j];
      int own = 0;
      // The near atoms come from the descriptor's squared cut-off radii here, not from the basis
      // as in the order search, so the list can differ between the two.
      const int nlist = grid_atoms_near_shell(list, &own, coords, desc->cutoff_radii, a, natom, r);
      bfg_angular_shell(shell, sw, centre, frame, n, r, desc->weights[j] / kFourPi);
      if (master && xyz) std::copy(shell, shell + 3 * static_cast<i64>(n), xyz + 3 * at);
      // Every process generates the whole shell, but the partition weights are split point by
      // point within it. `at` still advances by the full n everywhere, so the positions agree.
      for (int k = run_state.rank; k < n; k += run_state.nproc)
        W[at + k] = sw[k] * partition(desc, coords, shell + 3 * k, a, list, own, nlist, kind);
      at += n;
    }
  }
  grid_sum_doubles(W, total);
  mem(shell, 0, -1);
}

int grid_radial_desc_points_owned(double* weights, double* xyz, const double* coords,
                                  const radial_grid_rec* desc, const int* owner, int process) {
  double* shell = mem_take_doubles(4 * static_cast<i64>(GRID_LEBEDEV_MAX_POINTS));
  double* sw = shell + 3 * GRID_LEBEDEV_MAX_POINTS;
  int at = 0;
  for (int a = 0; a < desc->natom; ++a) {
    const double* centre = coords + 3 * static_cast<i64>(a);
    const double* frame = desc->rotations + 9 * static_cast<i64>(a);
    for (int j = desc->first_points[a]; j < desc->first_points[a + 1]; ++j) {
      // Skipped shells do not advance `at`, so the output is dense and its positions differ from
      // those of grid_radial_desc_points. Both arrays need room for the counts of the owned shells
      // only.
      if (owner[j] != process) continue;
      const int n = desc->angular_counts[j];
      bfg_angular_shell(shell, sw, centre, frame, n, desc->radii[j], desc->weights[j] / kFourPi);
      if (xyz) std::copy(shell, shell + 3 * static_cast<i64>(n), xyz + 3 * static_cast<i64>(at));
      for (int k = 0; k < n; ++k) {
        double q = 0.0;
        grid_partition_weight(&q, shell + 3 * k, coords, kCellStep, a, desc->natom);
        weights[at + k] = sw[k] * q;
      }
      at += n;
    }
  }
  mem(shell, 0, -1);
  return at;
}

double grid_inverse_distance_last(const double* point, const double* positions, int count,
                                  double d2) {
  if (count > 0) {
    const double* q = positions + 3 * static_cast<i64>(count - 1);
    const double dx = point[0] - q[0], dy = point[1] - q[1], dz = point[2] - q[2];
    // With a positive count the passed d2 is replaced; it matters only when there is no position.
    d2 = dx * dx + dy * dy + dz * dz;
  }
  // The small term bounds the result: at distance 0 it is 2^32 instead of infinity.
  return 1.0 / std::sqrt(d2 + 0x1p-64);
}

} // namespace talvero
