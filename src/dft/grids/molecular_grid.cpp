// The molecular grid walk, atom frames and the construction of the per-shell
// Lebedev point counts by a per-shell energy test over the ladder of rules.
#include "dft/grids/molecular_grid.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/dm_block_kernels.hpp"
#include "dft/basis_values/point_kernels.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/angular_shells.hpp"
#include "dft/grids/atomic_partition.hpp"
#include "dft/grids/grid_counts.hpp"
#include "dft/grids/near_atoms.hpp"
#include "dft/grids/partition_weights.hpp"
#include "dft/grids/radial_quadrature.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Carves consecutive 64-byte-aligned arrays out of one memory-stack block.
// First pass (base null) only counts the bytes.
struct Carver {
  char* base = nullptr;
  i64 used = 0;
  template <class T>
  T* take(i64 n) {
    T* p = base ? reinterpret_cast<T*>(base + used) : nullptr;
    used += (std::max<i64>(n, 0) * static_cast<i64>(sizeof(T)) + 63) / 64 * 64;
    return p;
  }
};

// Stops the run on a shell count that is no rule of the ladder: placing it
// would leave the point arrays unset.
void check_count(int n, int atom, int shell) {
  if (n <= GRID_MAX_SHELL_POINTS && grid_lebedev_order(n) >= 0) return;
  std::printf("\n grid: atom %d shell %d has %d points\n", atom + 1, shell + 1, n);
  run_abort();
}

// Basis values with m components per function (1, 4, 10 or 20).
int basis_values(const basis_rec* basis, const double* p, const int* list, double* v, int* idx,
                 int* off, int m) {
  if (m <= 1) return bfg_basis_values(basis, p, list, v, idx, off);
  if (m <= 4) return bfg_basis_values_d1(basis, p, list, v, idx, off);
  if (m <= 10) return bfg_basis_values_d2(basis, p, list, v, idx, off);
  return bfg_basis_values_d3(basis, p, list, v, idx, off);
}

// The Slater exchange that replaces the functional of a construction with
// use43 set. The nonlocal local term is switched off as well, so that the
// shell energies do not depend on the functional.
void make_slater(functional_rec* f) {
  f->exx_fraction = 0.0;
  f->x_scale = 1.0;
  f->x_code = XC_X_SLATER;
  f->c_code = XC_C_NONE;
  f->xc_type = 0;
  f->np = 0;
  f->nl_vv1 = 0;
  f->poly_flag = 0;
}

// Frames of all atoms on the master, broadcast into grid->orientation.
void build_frames(grid_rec* grid, const double* coords) {
  const int n = grid->natom;
  if (run_state.master)
    for (int a = 0; a < n; ++a) grid_atom_orientation(grid->orientation + 9 * a, coords, a, n, 0.0);
  message(grid->orientation, 9 * n, MSG_DOUBLE, 0, 'b');
}

// Counts made positive, per-atom and total sums, markers turned into orders.
void finalise(grid_rec* grid, const int marker[2]) {
  grid->npoints[0] = grid->npoints[1] = 0;
  for (int a = 0; a < grid->natom; ++a) {
    int* c = grid->shell_sizes[a];
    int sum[2] = {0, 0};
    for (int j = 0; j < grid->nradial[a]; ++j)
      for (int s = 0; s < 2; ++s) {
        c[2 * j + s] = std::abs(c[2 * j + s]);
        sum[s] += c[2 * j + s];
      }
    grid->max_points[2 * a] = sum[0];
    grid->max_points[2 * a + 1] = sum[1];
    grid->npoints[0] += sum[0];
    grid->npoints[1] += sum[1];
  }
  for (int s = 0; s < 2; ++s) grid->construct[s] = grid->lebedev_order[marker[s]];
}

// Partition of one construction point.
struct ConstructPartition {
  int type = GRID_PARTITION_NEW;
  bool fitted = true;            // fitted-density column of the partition table
  const double* exps = nullptr;  // NEW: scaled smallest exponents
  double power = 0.0;            // NEW: power x
  const double* ref = nullptr;   // fitted OLD/B4: reference coefficients
  const basis_rec* basis = nullptr;
};

// Quadrature weight w times the partition weight of the walk's own atom.
double partition_weight(const ConstructPartition& P, const grid_walk_rec& walk, const double* p,
                        double w, const double* v, const int* idx, const int* off, int m) {
  if (P.type < 0) {
    bfg_partition_weight_grad(&w, nullptr, nullptr, P.exps, p, walk.coords, P.power, walk.near,
                              walk.own, walk.nnear, 0);
    return w;
  }
  if (P.fitted) {
    bfg_partition_weight_hess(&w, nullptr, nullptr, P.ref, v, idx, off, walk.own, m, walk.nnear,
                              0);
    return w;
  }
  if (P.type == 0)
    return w * grid_atom_density_partition(P.basis, v, idx, off, walk.near, walk.own, walk.nnear, m);
  double q = 0.0;
  grid_partition_weight(&q, p, walk.coords, P.type, walk.atom, walk.grid->natom);
  return w * q;
}

} // namespace

// ---------------------------------------------------------------------------
// Grid walk.

void grid_shell_radius(double* r, double* dr, int j, int K, double a) {
  grid_radial_log3(r, dr, K, j, a);
}

void grid_shell_points(double* xyz, double* w, const grid_rec* grid, const double* coords,
                       int atom, int n, double r, double dr) {
  bfg_angular_shell(xyz, w, coords + 3 * static_cast<i64>(atom),
                    grid->orientation + 9 * static_cast<i64>(atom), n, r, r * r * dr);
}

std::int64_t grid_point_total(const grid_rec* grid, int set) {
  i64 total = 0;
  for (int a = 0; a < grid->natom; ++a)
    for (int j = 0; j < grid->nradial[a]; ++j) total += std::abs(grid->shell_sizes[a][2 * j + set]);
  return total;
}

void grid_walk_start(grid_walk_rec* walk, const grid_rec* grid, const double* coords,
                     const double* rcut2, int set) {
  *walk = grid_walk_rec{};
  walk->grid = grid;
  walk->coords = coords;
  walk->rcut2 = rcut2;
  walk->set = set != 0 ? 1 : 0;
  walk->first = run_state.rank;
  walk->stride = run_state.nproc;
  Carver c;
  for (int pass = 0; pass < 2; ++pass) {
    walk->xyz = c.take<double>(3 * GRID_MAX_SHELL_POINTS);
    walk->w = c.take<double>(GRID_MAX_SHELL_POINTS);
    walk->near = c.take<int>(grid->natom + 1);
    if (pass == 0) {
      walk->block = mem(nullptr, c.used, 1);
      c = Carver{static_cast<char*>(walk->block)};
    }
  }
  walk->atom = 0;
  walk->shell = -1;
}

int grid_walk_next(grid_walk_rec* walk) {
  const grid_rec* g = walk->grid;
  if (walk->atom >= g->natom) return 0;
  ++walk->shell;
  while (walk->atom < g->natom && walk->shell >= g->nradial[walk->atom]) {
    ++walk->atom;
    walk->shell = 0;
  }
  if (walk->atom >= g->natom) {
    walk->npoints = 0;
    return 0;
  }
  grid_walk_to(walk, walk->atom, walk->shell, walk->index + 1, walk->next_offset);
  return 1;
}

void grid_walk_to(grid_walk_rec* walk, int atom, int shell, int index, std::int64_t offset) {
  const grid_rec* g = walk->grid;
  const int a = atom, j = shell;
  walk->atom = a;
  walk->shell = j;
  walk->index = index;
  walk->offset = offset;
  const int n = std::abs(g->shell_sizes[a][2 * j + walk->set]);
  check_count(n, a, j);
  walk->npoints = n;
  walk->next_offset = offset + n;
  grid_shell_radius(&walk->r, &walk->dr, j, g->nradial[a], g->radial_scale[a]);
  walk->nnear = grid_atoms_near_shell(walk->near, &walk->own, walk->coords, walk->rcut2, a,
                                      g->natom, walk->r);
  grid_shell_points(walk->xyz, walk->w, g, walk->coords, a, n, walk->r, walk->dr);
}

void grid_walk_end(grid_walk_rec* walk) {
  if (walk->block) mem(walk->block, 0, -1);
  walk->block = nullptr;
}

// ---------------------------------------------------------------------------
// Frames and partition helpers.

namespace {

// The Gaussian-weighted second moment of the other atoms about one atom,
// sum_b exp(-x d^2) (d d^T - d^2 1), d = R_atom - R_b.
void atom_moment(double T[3][3], const double* coordinates, int atom, int natoms, double x) {
  for (int i = 0; i < 3; ++i) T[i][0] = T[i][1] = T[i][2] = 0.0;
  const double* A = coordinates + 3 * static_cast<i64>(atom);
  for (int b = 0; b < natoms; ++b) {
    if (b == atom) continue;
    const double* B = coordinates + 3 * static_cast<i64>(b);
    const double d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
    const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double g = std::exp(-x * d2);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) T[i][j] += g * (d[i] * d[j] - (i == j ? d2 : 0.0));
  }
}

} // namespace

void grid_atom_orientation(double* frame, const double* coordinates, int atom, int natoms,
                           double exponent) {
  const double x = exponent > 0.0 ? exponent : 0.125;
  double M[3][3];
  atom_moment(M, coordinates, atom, natoms, x);
  // Packed lower triangle: xx, yx, yy, zx, zy, zz.
  double T[6] = {M[0][0], M[1][0], M[1][1], M[2][0], M[2][1], M[2][2]};
  double values[3];
  eig_jacobi(T, frame, values, 3, 0);
}

int grid_frames_follow(const grid_rec* grid, const double* coordinates) {
  double frame[9];
  for (int a = 0; a < grid->natom; ++a) {
    grid_atom_orientation(frame, coordinates, a, grid->natom, 0.0);
    if (std::memcmp(frame, grid->orientation + 9 * static_cast<i64>(a), sizeof frame) != 0)
      return 0;
  }
  return 1;
}

void grid_orientation_gradient(double* G, const double* coordinates, int natoms,
                               const double* torque) {
  constexpr double x = 0.125;
  for (int a = 0; a < natoms; ++a) {
    const double* tau = torque + 3 * static_cast<i64>(a);
    if (tau[0] == 0.0 && tau[1] == 0.0 && tau[2] == 0.0) continue;
    double T[3][3];
    atom_moment(T, coordinates, a, natoms, x);
    double packed[6] = {T[0][0], T[1][0], T[1][1], T[2][0], T[2][1], T[2][2]};
    double e[9], lambda[3];
    eig_jacobi(packed, e, lambda, 3, 0);
    const double scale = std::max({std::fabs(lambda[0]), std::fabs(lambda[1]),
                                   std::fabs(lambda[2])});
    const double eps = 1e-3 * scale;
    // dE = sum over i < j of h_ij (tau . e_i x e_j) e_j^T dT e_i, h_ij =
    // 1/(l_i - l_j) for gaps of 2 eps and more, switched off smoothly below
    // (none at eps): dE = tr(K dT), K symmetric.
    double K[3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j) {
        const double* ei = e + 3 * i;
        const double* ej = e + 3 * j;
        const double delta = lambda[i] - lambda[j];
        const double q = std::fabs(delta) - eps;
        if (q <= 0.0) continue;
        const double s = q >= eps ? 1.0 : (q / eps) * (q / eps) * (3.0 - 2.0 * q / eps);
        const double c[3] = {ei[1] * ej[2] - ei[2] * ej[1], ei[2] * ej[0] - ei[0] * ej[2],
                             ei[0] * ej[1] - ei[1] * ej[0]};
        const double f = s / delta * (tau[0] * c[0] + tau[1] * c[1] + tau[2] * c[2]);
        for (int m = 0; m < 3; ++m)
          for (int n = 0; n < 3; ++n) K[m][n] += 0.5 * f * (ej[m] * ei[n] + ei[m] * ej[n]);
      }
    // dT/dd_c of one neighbour b (d = R_a - R_b) contracted with K.
    const double* A = coordinates + 3 * static_cast<i64>(a);
    const double trK = K[0][0] + K[1][1] + K[2][2];
    for (int b = 0; b < natoms; ++b) {
      if (b == a) continue;
      const double* B = coordinates + 3 * static_cast<i64>(b);
      const double d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
      const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      const double g = std::exp(-x * d2);
      double Kd[3], dKd = 0.0;
      for (int m = 0; m < 3; ++m) {
        Kd[m] = K[m][0] * d[0] + K[m][1] * d[1] + K[m][2] * d[2];
        dKd += d[m] * Kd[m];
      }
      for (int c = 0; c < 3; ++c) {
        const double v = g * (2.0 * Kd[c] - 2.0 * d[c] * trK - 2.0 * x * d[c] * (dKd - d2 * trK));
        G[3 * static_cast<i64>(a) + c] += v;
        G[3 * static_cast<i64>(b) + c] -= v;
      }
    }
  }
}

void grid_partition_exponents(double accuracy, double* out, const double* in, double* power,
                              int n) {
  double scale = 0.0;
  grid_partition_params(power, &scale, accuracy);
  for (int i = 0; i < n; ++i) out[i] = in[i] * scale;
}

double grid_atom_density_partition(const basis_rec* basis, const double* values, const int* index,
                                   const int* offsets, const int* list, int own, int n, int m) {
  double sum = 0.0, mine = 0.0;
  for (int i = 0; i < n; ++i) {
    const int B = list[i];
    const shell_set_rec* set = basis->sets[B];
    const int nf = set->nf;
    const i64 d = set->four > 1 ? 2 * static_cast<i64>(nf) : nf;
    const int first = basis->atom_first[B];
    double rho = 0.0;
    for (i64 k = 0; k < d; ++k) {
      const double occ = set->work_v2[k];
      if (occ == 0.0) continue;
      const double* C = set->work + k * d;
      double phi = 0.0;
      for (int f = offsets[i]; f < offsets[i + 1]; ++f)
        phi += C[index[f] - first] * values[static_cast<i64>(f) * m];
      rho += occ * phi * phi;
    }
    const double q = std::pow(std::max(rho, 1e-12), 4.0 / 3.0);
    sum += q;
    if (i == own) mine = q;
  }
  return sum > 0.0 ? mine / sum : 0.0;
}

// ---------------------------------------------------------------------------
// Construction.

namespace {

// What the two construction routines share: the shell-by-shell energy walk
// over the shells still being refined at one level.
struct Construction {
  grid_rec* grid = nullptr;
  const double* coords = nullptr;
  const basis_rec* basis = nullptr;  // basis of the densities
  functional_rec f{};
  int m = 1;                         // values per basis function
  int gradient = 0;                  // density gradient wanted
  bool fitted = true;                // coefficients (true) or density matrices
  int closed = 0;
  const double* da = nullptr;        // alpha coefficients / packed matrix
  const double* db = nullptr;
  ConstructPartition part;
  bool blocks = false;               // block form (NEW or B4 partition, functional type 0 or 1)
  // Work space.
  double* cur = nullptr;
  double* prev = nullptr;
  double* values = nullptr;
  int* idx = nullptr;
  int* off = nullptr;
  // Block form: points, fit values, densities, point energies, point order.
  double* bpts = nullptr;
  double* bvalues = nullptr;
  double* bdens = nullptr;
  double* epts = nullptr;
  int* order = nullptr;
  double* dm_work = nullptr;         // density-matrix block kernel
};

// Density 4-vector of one spin at a point.
void point_density(const Construction& C, double* out, const double* D, int n) {
  if (C.fitted) {
    grid_fit_density_point(out, D, C.values, C.idx, C.m, n, C.gradient);
  } else if (C.gradient) {
    grid_density_grad_point(out, D, C.values, C.idx, C.m, n);
  } else {
    grid_density_point(out, D, C.values, C.idx, C.m, n);
    out[1] = out[2] = out[3] = 0.0;
  }
}

// Density block of one spin: from fit coefficients or a packed density matrix.
void block_density(const Construction& C, double* out, const double* D, int n) {
  if (C.fitted)
    grid_fit_density_block(out, D, C.bvalues, C.idx, C.m, n);
  else
    grid_density_block_dm(out, D, C.bvalues, C.idx, C.m, n, C.gradient ? 4 : 1, C.dm_work);
}

// Block form of the point energies of one shell: (ex + ec) w of every owned
// point into epts[k], point for point the numbers of the single-point form
// (the caller sums them in walk order).
void block_energies(Construction& C, const grid_walk_rec& walk, int count) {
  constexpr int NB = BFG_BLOCK;
  int nown = 0;
  for (int k = walk.first; k < count; k += walk.stride) C.order[nown++] = k;
  grid_compact_blocks(C.order, nown, walk.xyz);
  double* ra_blk = C.bdens;
  double* rb_blk = C.bdens + 4 * NB;
  for (int b = 0; b < nown; b += NB) {
    const int np = std::min(NB, nown - b);
    for (int p = 0; p < np; ++p)
      std::memcpy(C.bpts + 3 * p, walk.xyz + 3 * C.order[b + p], 3 * sizeof(double));
    const int n =
        bfg_basis_values_block(C.basis, C.bpts, np, walk.near, C.bvalues, C.idx, C.gradient);
    block_density(C, ra_blk, C.da, n);
    const double* rb_src = ra_blk;
    if (!C.closed) {
      block_density(C, rb_blk, C.db, n);
      rb_src = rb_blk;
    }
    for (int p = 0; p < np; ++p) {
      const int k = C.order[b + p];
      const double w = partition_weight(C.part, walk, walk.xyz + 3 * k, walk.w[k], nullptr,
                                        nullptr, nullptr, C.m);
      double ra[4] = {ra_blk[p], 0.0, 0.0, 0.0}, rb[4] = {rb_src[p], 0.0, 0.0, 0.0};
      for (int q = 1; q < C.m; ++q) {
        ra[q] = ra_blk[q * NB + p];
        rb[q] = rb_src[q * NB + p];
      }
      double va[4], vb[4], ex = 0.0, ec = 0.0;
      xc_functional_eval(&ex, &ec, va, vb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, ra, rb, &C.f, 1);
      C.epts[k] = (ex + ec) * w;
    }
  }
}

// Walks the shells whose slot-0 count is not negative with the rule of
// `count` points into cur (over the walked shells, compacted). The shells
// are dealt over the processes (a process that runs ahead takes over shells
// of slower ones); each shell's energy is summed over all its points in walk
// order by the one process that takes it, so the master's sum of the
// processes' arrays, broadcast back, is the same on any number of processes.
// Returns the number of walked shells.
int level_energies(Construction& C, grid_walk_rec& walk, int count) {
  grid_rec* g = C.grid;
  std::vector<std::pair<int, int>> shells;
  for (int a = 0; a < g->natom; ++a)
    for (int j = 0; j < g->nradial[a]; ++j)
      if (g->shell_sizes[a][2 * j] >= 0) shells.push_back({a, j});
  const int total = static_cast<int>(shells.size());
  for (int i = 0; i < total; ++i) {
    C.prev[i] = C.cur[i];
    C.cur[i] = 0.0;
  }
  std::vector<int> own;
  for (int i = run_state.rank; i < total; i += run_state.nproc) own.push_back(i);
  msg_tasks_open(own.data(), static_cast<int>(own.size()), total);
  for (int i; (i = msg_tasks_next()) >= 0;) {
    const auto [a, j] = shells[static_cast<std::size_t>(i)];
    walk.atom = a;
    walk.shell = j;
    walk.npoints = count;
    grid_shell_radius(&walk.r, &walk.dr, j, g->nradial[a], g->radial_scale[a]);
    walk.nnear = grid_atoms_near_shell(walk.near, &walk.own, C.coords, walk.rcut2, a, g->natom,
                                       walk.r);
    grid_shell_points(walk.xyz, walk.w, g, C.coords, a, count, walk.r, walk.dr);
    double e = 0.0;
    if (C.blocks) {
      block_energies(C, walk, count);
      for (int k = 0; k < count; ++k) e += C.epts[k];
      C.cur[i] = e;
      continue;
    }
    for (int k = 0; k < count; ++k) {
      const double* p = walk.xyz + 3 * k;
      const int n = basis_values(C.basis, p, walk.near, C.values, C.idx, C.off, C.m);
      const double w = partition_weight(C.part, walk, p, walk.w[k], C.values, C.idx, C.off, C.m);
      double ra[4], rb[4], va[4], vb[4], ex = 0.0, ec = 0.0;
      point_density(C, ra, C.da, n);
      if (C.closed)
        std::memcpy(rb, ra, sizeof ra);
      else
        point_density(C, rb, C.db, n);
      xc_functional_eval(&ex, &ec, va, vb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, ra, rb, &C.f, 1);
      e += (ex + ec) * w;
    }
    C.cur[i] = e;
  }
  message(C.cur, total, MSG_DOUBLE, 0, '+');
  message(C.cur, total, MSG_DOUBLE, 0, 'b');
  return total;
}

// Work space of a construction: the shell energies, one shell of points, the
// near list and the basis values at one point. Returns the block.
void* construction_space(Construction& C, grid_walk_rec& walk, int nf) {
  const grid_rec* g = C.grid;
  Carver c;
  void* block = nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    C.cur = c.take<double>(g->nradial_total);
    C.prev = c.take<double>(g->nradial_total);
    walk.xyz = c.take<double>(3 * GRID_MAX_SHELL_POINTS);
    walk.w = c.take<double>(GRID_MAX_SHELL_POINTS);
    walk.near = c.take<int>(g->natom + 1);
    C.values = c.take<double>(static_cast<i64>(C.m) * nf);
    C.idx = c.take<int>(nf);
    C.off = c.take<int>(g->natom + 1);
    if (C.blocks) {
      C.bpts = c.take<double>(3 * BFG_BLOCK);
      C.bvalues = c.take<double>(static_cast<i64>(C.m) * nf * BFG_BLOCK);
      C.bdens = c.take<double>(8 * BFG_BLOCK);
      C.epts = c.take<double>(GRID_MAX_SHELL_POINTS);
      C.order = c.take<int>(GRID_MAX_SHELL_POINTS);
      if (!C.fitted) C.dm_work = c.take<double>(grid_dm_block_work(nf));
    }
    if (pass == 0) {
      block = mem(nullptr, c.used, 1);
      c = Carver{static_cast<char*>(block)};
    }
  }
  std::fill(C.cur, C.cur + g->nradial_total, 0.0);
  std::fill(C.prev, C.prev + g->nradial_total, 0.0);
  walk.grid = g;
  walk.coords = C.coords;
  // Whole shells go to one process each (level_energies).
  walk.first = 0;
  walk.stride = 1;
  return block;
}

// Copy of n master doubles on every process (zeros where the master passes
// none).
void broadcast_copy(double* dst, const double* src, i64 n) {
  if (run_state.master) {
    if (src)
      std::memcpy(dst, src, static_cast<std::size_t>(n) * sizeof(double));
    else
      std::fill(dst, dst + n, 0.0);
  }
  for (i64 k = 0; k < n;) {  // in chunks that fit an int count
    const int chunk = static_cast<int>(std::min<i64>(n - k, 1 << 28));
    message(dst + k, chunk, MSG_DOUBLE, 0, 'b');
    k += chunk;
  }
}

// Settling of a shell in both constructions. A shell whose energy changes
// by no more than the accuracy from one rule to the next settles on the
// smaller rule once the following rule confirms it: a single small change
// can be the coincidence of two poor rules (a shell of 50 points between
// neighbours of 770 and 974), which the next rule exposes. At the last level
// there is no next rule and a small change settles at once.
struct LevelTally {
  int settled[2] = {0, 0};  // confirmed at this level, on rule L - 2 (point sets 0, 1)
  int early[2] = {0, 0};    // last level, on rule L - 1 without confirmation
  int kept = 0;             // shells walked again at the next level
  int over1 = 0;            // shells whose change exceeded accuracy[1]
  double emax = 0.0;        // largest change of the level
};

// One slot of one shell at level L. pending: the change of the previous level
// was within the accuracy. Returns true when the slot settled: on rule L - 2
// when confirmed, else on rule L - 1 (never below rule 0).
bool settle_slot(int& slot, unsigned char& pending, unsigned char bit, double dE, double accuracy,
                 const int* count, int L, bool last, LevelTally& t, int set) {
  if (dE > accuracy) {
    pending &= static_cast<unsigned char>(~bit);
    return false;
  }
  if ((pending & bit) != 0 || last) {
    const bool confirmed = (pending & bit) != 0;
    slot = -count[std::max(L - (confirmed ? 2 : 1), 0)];
    ++(confirmed ? t.settled : t.early)[set];
    pending &= static_cast<unsigned char>(~bit);
    return true;
  }
  pending |= bit;
  return false;
}

// The test of level L over the walked shells (compacted in cur/prev): slot 1
// against accuracy[1], slot 0 against accuracy[s]; shells still refined or
// awaiting confirmation stay in the walk.
LevelTally adaptive_level_test(Construction& C, grid_rec* grid, unsigned char* pending, int L,
                               bool last, int s, int marker[2]) {
  const int* count = grid->lebedev_points;
  LevelTally t;
  int i = 0, shell = 0;
  for (int a = 0; a < grid->natom; ++a) {
    int* c = grid->shell_sizes[a];
    for (int j = 0; j < grid->nradial[a]; ++j, ++shell) {
      if (c[2 * j] < 0) continue;
      const double dE = std::fabs(C.cur[i] - C.prev[i]);
      t.emax = std::max(t.emax, dE);
      if (dE > grid->accuracy[1]) {
        c[2 * j + 1] = count[L];
        marker[1] = L;
        ++t.over1;
      }
      if (c[2 * j + 1] > 0)
        settle_slot(c[2 * j + 1], pending[shell], 2, dE, grid->accuracy[1], count, L, last, t, 1);
      if (dE > grid->accuracy[s]) marker[0] = L;
      if (!settle_slot(c[2 * j], pending[shell], 1, dE, grid->accuracy[s], count, L, last, t, 0)) {
        c[2 * j] = count[L];
        C.cur[t.kept++] = C.cur[i];
      }
      ++i;
    }
  }
  return t;
}

// Report lines of level L (master): the shells confirmed on rule L - 2, and at
// the last level those settled on rule L - 1.
void report_level(const LevelTally& t, const int* count, int L, bool last, int report) {
  auto line = [report](int ns, const int nr[2], double e) {
    if (report < 2)
      std::printf(" ns = %4d: nr =%6d, n =%8d, e = %14.12lf\n", ns, nr[0], nr[0] * ns, e);
    else
      std::printf(" ns = %4d: nr =%6d,%6d n =%8d,%8d e = %14.12lf\n", ns, nr[0], nr[1],
                  nr[0] * ns, nr[1] * ns, e);
  };
  if (L >= 2) line(count[L - 2], t.settled, t.emax);
  if (last) line(count[L - 1], t.early, t.emax);
  std::fflush(stdout);
}

} // namespace

void grid_construct(const molecule_rec* molecule, basis_rec* fit_basis, grid_rec* grid,
                    const double* ca, const double* cb, const double* ref,
                    functional_rec functional, int closed, int fine) {
  timer_op("Grid Construction", '-');
  timer_op("Numerical Integration", '-');
  Construction C;
  C.grid = grid;
  C.coords = molecule->coords;
  C.basis = fit_basis;
  C.f = functional;
  if (grid->use43) make_slater(&C.f);
  C.m = C.f.xc_type == 0 ? 1 : 4;
  C.gradient = C.f.xc_type != 0;
  C.fitted = true;
  C.closed = closed;
  const int natom = grid->natom;
  const int nf = fit_basis->nf;

  // Coefficients and reference on every process; NEW exponents.
  double* inputs = mem_take_doubles(3 * static_cast<i64>(nf) + natom);
  broadcast_copy(inputs, ca, nf);
  broadcast_copy(inputs + nf, cb, nf);
  broadcast_copy(inputs + 2 * static_cast<i64>(nf), ref, nf);
  double* exps = inputs + 3 * static_cast<i64>(nf);
  C.da = inputs;
  C.db = inputs + nf;

  const int s = fine != 0 ? 0 : 1;
  bfg_shell_cutoff_radii(fit_basis, grid->cutoff[s]);
  C.part.type = grid->type < 0 ? GRID_PARTITION_NEW : grid->type;
  C.part.fitted = true;
  C.part.ref = inputs + 2 * static_cast<i64>(nf);
  C.part.basis = fit_basis;
  if (C.part.type < 0) {
    bfg_shell_min_exponents(exps, fit_basis);
    grid_partition_exponents(grid->accuracy[s], exps, exps, &C.part.power, natom);
    C.part.exps = exps;
  }
  build_frames(grid, C.coords);
  C.blocks = C.part.type < 0 && C.m <= 4;

  grid_walk_rec walk;
  walk.rcut2 = fit_basis->atom_radius2;
  void* block = construction_space(C, walk, nf);

  int marker[2] = {0, 0};
  const int* count = grid->lebedev_points;
  const int top = std::min(grid->nlebedev, GRID_LEBEDEV_TABLE);
  std::vector<unsigned char> pending(static_cast<std::size_t>(grid->nradial_total), 0);
  for (int L = 0; L < top; ++L) {
    level_energies(C, walk, count[L]);
    int i = 0, m = 0, shell = 0;
    LevelTally t;  // no report here
    for (int a = 0; a < natom; ++a) {
      int* c = grid->shell_sizes[a];
      for (int j = 0; j < grid->nradial[a]; ++j, ++shell) {
        if (c[2 * j] < 0) continue;
        const double dE = std::fabs(C.cur[i] - C.prev[i]);
        if (dE > grid->accuracy[1]) {
          c[2 * j + 1] = count[L];
          marker[1] = L;
        }
        if (dE > grid->accuracy[s]) marker[0] = L;
        if (!settle_slot(c[2 * j], pending[shell], 1, dE, grid->accuracy[s], count, L,
                         L + 1 == top, t, 0)) {
          c[2 * j] = count[L];
          C.cur[m] = C.cur[i];
          ++m;
        }
        ++i;
      }
    }
    if (m == 0) break;
  }
  finalise(grid, marker);

  mem(block, 0, -1);
  mem(inputs, 0, -1);
  timer_op("Numerical Integration", '+');
  timer_op("Grid Construction", '+');
}

void grid_construct_adaptive(basis_rec* basis, grid_rec* grid, const double* Da, const double* Db,
                             int closed, int report, const functional_rec* functional) {
  timer_op("Grid Construction", '-');
  timer_op("Numerical Integration", '-');
  Construction C;
  C.grid = grid;
  C.coords = basis->coords;
  C.basis = basis;
  C.f = *functional;
  if (grid->use43) make_slater(&C.f);
  const int t = std::max(C.f.xc_type, 0);
  C.m = std::min((t + 1) * (t + 2) * (t + 3) / 6, 20);
  C.gradient = t >= 1;
  C.fitted = false;
  C.closed = closed;
  const int natom = grid->natom;
  const int nf = basis->nf;
  const i64 np = static_cast<i64>(nf) * (nf + 1) / 2;

  double* inputs = mem_take_doubles((closed ? 1 : 2) * np + natom);
  broadcast_copy(inputs, Da, np);
  if (!closed) broadcast_copy(inputs + np, Db, np);
  double* exps = inputs + (closed ? 1 : 2) * np;
  C.da = inputs;
  C.db = closed ? inputs : inputs + np;

  const int s = report != 0 ? 0 : 1;
  bfg_shell_cutoff_radii(basis, grid->cutoff[s]);
  C.part.type = grid->type < 0 ? GRID_PARTITION_NEW : grid->type;
  C.part.fitted = false;
  C.part.basis = basis;
  if (C.part.type < 0) {
    bfg_shell_min_exponents(exps, basis);
    grid_partition_exponents(grid->accuracy[s], exps, exps, &C.part.power, natom);
    C.part.exps = exps;
  }
  build_frames(grid, C.coords);
  // OLD weights need the values of the point itself; types above 1 more values.
  C.blocks = C.part.type != GRID_PARTITION_OLD && C.m <= 4;

  grid_walk_rec walk;
  walk.rcut2 = basis->atom_radius2;
  void* block = construction_space(C, walk, nf);

  int marker[2] = {0, 0};
  const int* count = grid->lebedev_points;
  const int top = std::min(grid->nlebedev, GRID_LEBEDEV_TABLE);
  const bool master = run_state.master != 0;
  std::vector<unsigned char> pending(static_cast<std::size_t>(grid->nradial_total), 0);
  LevelTally tally;
  for (int L = 1; L < top; ++L) {
    level_energies(C, walk, count[L]);
    tally = adaptive_level_test(C, grid, pending.data(), L, L + 1 == top, s, marker);
    if (master) report_level(tally, count, L, L + 1 == top, report);
    if (tally.kept == 0) break;
  }
  if (master && tally.kept > 0) {
    const int ns = count[top - 1];
    if (report < 2)
      std::printf(" ns = %4d: nr =%6d,              e = ?\n", ns, tally.kept);
    else
      std::printf(" ns = %4d: nr =%6d,%6d                      e = ?\n", ns, tally.kept,
                  tally.over1);
    std::fflush(stdout);
  }
  finalise(grid, marker);

  mem(block, 0, -1);
  mem(inputs, 0, -1);
  timer_op("Numerical Integration", '+');
  timer_op("Grid Construction", '+');
}

} // namespace talvero
