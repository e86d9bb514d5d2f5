// Exchange-correlation energy and potential of fitted densities on the
// stored grid, and the per-point gather/scatter helpers of the fitted loops.
#include "dft/grid_integrals/xc_integration.hpp"

#include <algorithm>
#include <vector>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/grid_value_cache.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/xc_blocks.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/near_atoms.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

int grid_fit_values_per_function(int type) { return type > 0 ? 4 : 1; }

void grid_fit_density_point(double* out, const double* coef, const double* values,
                            const int* index, int m, int n, int gradient) {
  double r = 0.0, x = 0.0, y = 0.0, z = 0.0;
  if (gradient) {
    for (int i = 0; i < n; ++i) {
      const double c = coef[index[i]];
      const double* v = values + static_cast<std::int64_t>(m) * i;
      r += c * v[0];
      x += c * v[1];
      y += c * v[2];
      z += c * v[3];
    }
  } else {
    for (int i = 0; i < n; ++i) r += coef[index[i]] * values[static_cast<std::int64_t>(m) * i];
  }
  out[0] = r;
  out[1] = x;
  out[2] = y;
  out[3] = z;
}

void grid_fit_potential_accumulate(const double* v, double w, double* out, const double* values,
                                   const int* index, int m, int n, int gradient) {
  if (gradient) {
    const double a = w * v[0], b = w * v[1], c = w * v[2], d = w * v[3];
    for (int i = 0; i < n; ++i) {
      const double* u = values + static_cast<std::int64_t>(m) * i;
      out[index[i]] += a * u[0] + b * u[1] + c * u[2] + d * u[3];
    }
  } else {
    const double a = w * v[0];
    for (int i = 0; i < n; ++i) out[index[i]] += a * values[static_cast<std::int64_t>(m) * i];
  }
}

void grid_scatter_add_power(double* out, const double* x, const int* index, int n, int p,
                            double w) {
  switch (p) {
  case 2:
    for (int i = 0; i < n; ++i) out[index[i]] += w * (x[i] * x[i]);
    break;
  case 3:
    for (int i = 0; i < n; ++i) out[index[i]] += w * (x[i] * x[i] * x[i]);
    break;
  case 4:
    for (int i = 0; i < n; ++i) {
      const double q = x[i] * x[i];
      out[index[i]] += w * (q * q);
    }
    break;
  default: break;
  }
}

void grid_fit_walk(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                   const double* W, int s, int gradient, grid_fit_point_fn point, void* context) {
  bfg_shell_cutoff_radii(fit_basis, grid->cutoff[s]);
  const int natom = fit_basis->natom;
  const int nfit = fit_basis->nf;
  const int m = gradient ? 4 : 1;

  // Basis values of all fit functions, their indices and the atom offsets.
  double* values = mem_take_doubles(static_cast<std::int64_t>(m) * (nfit > 0 ? nfit : 1));
  int* ints = static_cast<int*>(mem(nullptr, 4 * (static_cast<std::int64_t>(nfit) + natom + 2), 1));
  int* index = ints;
  int* offsets = ints + nfit;

  grid_walk_rec walk;
  grid_walk_start(&walk, grid, molecule->coords, fit_basis->atom_radius2, s);
  while (grid_walk_next(&walk)) {
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      const double* p = walk.xyz + 3 * k;
      const int n = gradient ? bfg_basis_values_d1(fit_basis, p, walk.near, values, index, offsets)
                             : bfg_basis_values(fit_basis, p, walk.near, values, index, offsets);
      point(context, W[walk.offset + k], values, index, n);
    }
  }
  grid_walk_end(&walk);
  mem(values, 0, -1);
}

namespace {

constexpr int XC_INTEGRATION_NB = BFG_BLOCK;

using v4 = double __attribute__((vector_size(32), aligned(8), may_alias));

#define TALVERO_V4(p) (*reinterpret_cast<const v4*>(p))
#define TALVERO_V4_OUT(p) (*reinterpret_cast<v4*>(p))

// Functions per panel of the block gather: a panel's values stay in the
// first-level cache while every row tile passes over them.
constexpr int ONE_PANEL = 24;

// Block gather of one vector: out = sum over i of coef[index[i]] values_i,
// each entry summed in function order. Sixteen entries of out stay in
// registers while a panel of functions passes.
template <int M>
[[gnu::always_inline]] inline void density_block(double* __restrict out,
                                                 const double* __restrict coef,
                                                 const double* __restrict values,
                                                 const int* __restrict index, int n) {
  for (int q = 0; q < M * XC_INTEGRATION_NB; ++q) out[q] = 0.0;
  double c[ONE_PANEL];
  for (int i0 = 0; i0 < n; i0 += ONE_PANEL) {
    const int len = std::min(n - i0, ONE_PANEL);
    for (int i = 0; i < len; ++i) c[i] = coef[index[i0 + i]];
    const double* __restrict panel = values + static_cast<std::int64_t>(M) * i0 * XC_INTEGRATION_NB;
    for (int q0 = 0; q0 < M * XC_INTEGRATION_NB; q0 += 16) {
      v4 a0 = TALVERO_V4(out + q0), a1 = TALVERO_V4(out + q0 + 4);
      v4 a2 = TALVERO_V4(out + q0 + 8), a3 = TALVERO_V4(out + q0 + 12);
      for (int i = 0; i < len; ++i) {
        const double* v = panel + static_cast<std::int64_t>(M) * i * XC_INTEGRATION_NB + q0;
        const v4 ci = {c[i], c[i], c[i], c[i]};
        a0 = a0 + ci * TALVERO_V4(v);
        a1 = a1 + ci * TALVERO_V4(v + 4);
        a2 = a2 + ci * TALVERO_V4(v + 8);
        a3 = a3 + ci * TALVERO_V4(v + 12);
      }
      TALVERO_V4_OUT(out + q0) = a0;
      TALVERO_V4_OUT(out + q0 + 4) = a1;
      TALVERO_V4_OUT(out + q0 + 8) = a2;
      TALVERO_V4_OUT(out + q0 + 12) = a3;
    }
  }
}

// Sum over the block of u . values of one function, in 8 interleaved partial
// sums (lanes p mod 8), added pairwise at the end.
template <int M>
[[gnu::always_inline]] inline double potential_dot(const double* __restrict u,
                                                   const double* __restrict v) {
  v4 a0 = {0.0, 0.0, 0.0, 0.0}, a1 = a0;
#pragma GCC unroll 4
  for (int p0 = 0; p0 < XC_INTEGRATION_NB; p0 += 8) {
    v4 t0 = TALVERO_V4(u + p0) * TALVERO_V4(v + p0);
    v4 t1 = TALVERO_V4(u + p0 + 4) * TALVERO_V4(v + p0 + 4);
    if constexpr (M == 4) {
#pragma GCC unroll 3
      for (int c = 1; c < 4; ++c) {
        t0 = t0 + TALVERO_V4(u + c * XC_INTEGRATION_NB + p0) * TALVERO_V4(v + c * XC_INTEGRATION_NB + p0);
        t1 = t1 + TALVERO_V4(u + c * XC_INTEGRATION_NB + p0 + 4) * TALVERO_V4(v + c * XC_INTEGRATION_NB + p0 + 4);
      }
    }
    a0 = a0 + t0;
    a1 = a1 + t1;
  }
  return ((a0[0] + a0[1]) + (a0[2] + a0[3])) + ((a1[0] + a1[1]) + (a1[2] + a1[3]));
}

#undef TALVERO_V4
#undef TALVERO_V4_OUT

} // namespace

// The block kernels are compiled for AVX2 as well (same arithmetic, wider
// vectors), chosen at load time.
[[gnu::target_clones("avx2", "default")]]
void grid_fit_density_block(double* out, const double* coef, const double* values,
                            const int* index, int m, int n) {
  if (m == 4)
    density_block<4>(out, coef, values, index, n);
  else
    density_block<1>(out, coef, values, index, n);
}

[[gnu::target_clones("avx2", "default")]]
void grid_fit_potential_block(const double* u, double* out, const double* values,
                              const int* index, int m, int n) {
  for (int i = 0; i < n; ++i) {
    const double* v = values + static_cast<std::int64_t>(m) * i * XC_INTEGRATION_NB;
    out[index[i]] += m == 4 ? potential_dot<4>(u, v) : potential_dot<1>(u, v);
  }
}

namespace {

// Register tiles of the multi-vector kernels, written with four-wide vector
// types: the gather keeps KC vectors' sums over QC entries in registers while
// it runs over a panel of functions, the scatter forms KC vectors' dot
// products with one function's values at once. Every sum keeps the order of
// the single-vector kernels (element-wise products, then sums), so results
// are the same bit for bit.
constexpr int KC = 4;
constexpr int QC = 8;
// Functions per panel of the gather: a panel's values stay in the
// first-level cache while every tile of the block passes over them.
constexpr int PANEL = 24;

using v4 = double __attribute__((vector_size(32), aligned(8), may_alias));

#define TALVERO_V4(p) (*reinterpret_cast<const v4*>(p))
#define TALVERO_V4_OUT(p) (*reinterpret_cast<v4*>(p))

template <int M>
[[gnu::always_inline]] inline void density_tiles(double* __restrict out, std::int64_t os,
                                                 const double* __restrict G, int nvec,
                                                 const double* __restrict values, int n) {
  for (int k = 0; k < nvec; ++k)
    for (int q = 0; q < M * XC_INTEGRATION_NB; ++q) out[k * os + q] = 0.0;
  for (int i0 = 0; i0 < n; i0 += PANEL) {
    const int i1 = std::min(n, i0 + PANEL);
    for (int k0 = 0; k0 < nvec; k0 += KC) {
      const double* __restrict Gt = G + static_cast<std::int64_t>(k0 / KC) * n * KC;
      double* o[KC];
#pragma GCC unroll 4
      for (int k = 0; k < KC; ++k) o[k] = out + (k0 + k) * os;
      for (int q0 = 0; q0 < M * XC_INTEGRATION_NB; q0 += QC) {
        v4 a0[KC], a1[KC];
#pragma GCC unroll 4
        for (int k = 0; k < KC; ++k) {
          a0[k] = TALVERO_V4(o[k] + q0);
          a1[k] = TALVERO_V4(o[k] + q0 + 4);
        }
        for (int i = i0; i < i1; ++i) {
          const double* v = values + static_cast<std::int64_t>(M) * i * XC_INTEGRATION_NB + q0;
          // The first tile brings the next panel's values in while it works.
          if (k0 == 0) __builtin_prefetch(v + PANEL * M * XC_INTEGRATION_NB);
          const v4 v0 = TALVERO_V4(v), v1 = TALVERO_V4(v + 4);
          const double* g = Gt + static_cast<std::int64_t>(i) * KC;
#pragma GCC unroll 4
          for (int k = 0; k < KC; ++k) {
            const v4 c = {g[k], g[k], g[k], g[k]};
            a0[k] = a0[k] + c * v0;
            a1[k] = a1[k] + c * v1;
          }
        }
#pragma GCC unroll 4
        for (int k = 0; k < KC; ++k) {
          TALVERO_V4_OUT(o[k] + q0) = a0[k];
          TALVERO_V4_OUT(o[k] + q0 + 4) = a1[k];
        }
      }
    }
  }
}

template <int M>
[[gnu::always_inline]] inline void potential_tiles(const double* const* u, double* sums,
                                                   const double* __restrict values, int n) {
  for (int i = 0; i < n; ++i) {
    const double* v = values + static_cast<std::int64_t>(M) * i * XC_INTEGRATION_NB;
    v4 a0[KC], a1[KC];
#pragma GCC unroll 4
    for (int k = 0; k < KC; ++k) a0[k] = a1[k] = v4{0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 4
    for (int p0 = 0; p0 < XC_INTEGRATION_NB; p0 += 8) {
      v4 w0[M], w1[M];
#pragma GCC unroll 4
      for (int c = 0; c < M; ++c) {
        w0[c] = TALVERO_V4(v + c * XC_INTEGRATION_NB + p0);
        w1[c] = TALVERO_V4(v + c * XC_INTEGRATION_NB + p0 + 4);
      }
#pragma GCC unroll 4
      for (int k = 0; k < KC; ++k) {
        const double* uk = u[k] + p0;
        v4 t0 = TALVERO_V4(uk) * w0[0], t1 = TALVERO_V4(uk + 4) * w1[0];
#pragma GCC unroll 4
        for (int c = 1; c < M; ++c) {
          t0 = t0 + TALVERO_V4(uk + c * XC_INTEGRATION_NB) * w0[c];
          t1 = t1 + TALVERO_V4(uk + c * XC_INTEGRATION_NB + 4) * w1[c];
        }
        a0[k] = a0[k] + t0;
        a1[k] = a1[k] + t1;
      }
    }
#pragma GCC unroll 4
    for (int k = 0; k < KC; ++k) {
      const v4 x = a0[k], y = a1[k];
      sums[static_cast<std::int64_t>(i) * KC + k] =
          ((x[0] + x[1]) + (x[2] + x[3])) + ((y[0] + y[1]) + (y[2] + y[3]));
    }
  }
}

#undef TALVERO_V4
#undef TALVERO_V4_OUT

// Work space of the multi-vector kernels, grown as needed.
std::vector<double>& tile_space(std::int64_t size) {
  thread_local std::vector<double> space;
  if (static_cast<std::int64_t>(space.size()) < size) space.resize(static_cast<std::size_t>(size));
  return space;
}

} // namespace

// Whole tiles of KC vectors go through the tile kernels; the remaining
// vectors (fewer than KC) through the single-vector kernels.
[[gnu::target_clones("avx2", "default")]]
void grid_fit_density_blocks(double* out, std::int64_t out_stride, const double* coef,
                             std::int64_t coef_stride, int nvec, const double* values,
                             const int* index, int m, int n) {
  if (nvec <= 0) return;
  const int tiles = nvec / KC, whole = tiles * KC;
  if (tiles > 0) {
    // Coefficients gathered tile by tile: tile t holds n rows of KC.
    double* G = tile_space(static_cast<std::int64_t>(whole) * n).data();
    for (int t = 0; t < tiles; ++t)
      for (int i = 0; i < n; ++i)
        for (int k = 0; k < KC; ++k)
          G[(static_cast<std::int64_t>(t) * n + i) * KC + k] =
              coef[(t * KC + k) * coef_stride + index[i]];
    if (m == 4)
      density_tiles<4>(out, out_stride, G, whole, values, n);
    else
      density_tiles<1>(out, out_stride, G, whole, values, n);
  }
  for (int k = whole; k < nvec; ++k)
    grid_fit_density_block(out + k * out_stride, coef + k * coef_stride, values, index, m, n);
}

[[gnu::target_clones("avx2", "default")]]
void grid_fit_potential_blocks(const double* u, std::int64_t u_stride, double* out,
                               std::int64_t out_stride, int nvec, const double* values,
                               const int* index, int m, int n) {
  if (nvec <= 0 || n <= 0) return;
  const int whole = nvec / KC * KC;
  double* sums = tile_space(static_cast<std::int64_t>(n) * KC).data();
  for (int k0 = 0; k0 < whole; k0 += KC) {
    const double* w[KC];
    for (int k = 0; k < KC; ++k) w[k] = u + (k0 + k) * u_stride;
    if (m == 4)
      potential_tiles<4>(w, sums, values, n);
    else
      potential_tiles<1>(w, sums, values, n);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < KC; ++k)
        out[(k0 + k) * out_stride + index[i]] += sums[static_cast<std::int64_t>(i) * KC + k];
  }
  for (int k = whole; k < nvec; ++k)
    grid_fit_potential_block(u + k * u_stride, out + k * out_stride, values, index, m, n);
}

namespace {

// Where a walk keeps its blocks' values: the cache slot (-1 without one),
// the task (radial shell) and the number of its next block.
struct CachedWalk {
  int slot = -1;
  int task = -1;
  int next = 0;
};

// One block of the walk: padding weights zeroed, fit functions taken from
// the cache or evaluated (and kept when they fit), the block handed on.
void flush_block(const basis_rec* fit_basis, const int* near, const double* pts, double* w,
                 int np, double* values, int* index, int gradient, grid_fit_block_fn block,
                 void* context, CachedWalk& kept) {
  for (int p = np; p < BFG_BLOCK; ++p) w[p] = 0.0;
  const int number = kept.next++;
  const double* cached_values = nullptr;
  const int* cached_index = nullptr;
  const int nc = grid_value_cache_find(kept.slot, kept.task, number, pts, np, &cached_values,
                                       &cached_index);
  if (nc >= 0) {
    block(context, np, w, cached_values, cached_index, nc);
    return;
  }
  const int n = bfg_basis_values_block(fit_basis, pts, np, near, values, index, gradient);
  grid_value_cache_add(kept.slot, kept.task, number, pts, np, values, index, n, gradient ? 4 : 1);
  block(context, np, w, values, index, n);
}

// One radial shell of a walk: where it lies in walk order.
struct WalkShell {
  int atom;
  int shell;
  std::int64_t offset;
};

std::vector<WalkShell> walk_shells(const grid_rec* grid, int s) {
  std::vector<WalkShell> shells;
  std::int64_t offset = 0;
  for (int a = 0; a < grid->natom; ++a)
    for (int j = 0; j < grid->nradial[a]; ++j) {
      shells.push_back({a, j, offset});
      offset += std::abs(grid->shell_sizes[a][2 * j + s]);
    }
  return shells;
}

// Estimated cost of every shell: its blocks times the functions of its near
// atoms.
std::vector<double> shell_costs(const std::vector<WalkShell>& shells, const grid_rec* grid,
                                const double* coords, const basis_rec* basis, int s) {
  std::vector<int> near(static_cast<std::size_t>(grid->natom) + 1);
  std::vector<double> cost(shells.size());
  for (std::size_t t = 0; t < shells.size(); ++t) {
    const WalkShell& sh = shells[t];
    const int n = std::abs(grid->shell_sizes[sh.atom][2 * sh.shell + s]);
    double r = 0.0, dr = 0.0;
    grid_shell_radius(&r, &dr, sh.shell, grid->nradial[sh.atom], grid->radial_scale[sh.atom]);
    int own = 0;
    grid_atoms_near_shell(near.data(), &own, coords, basis->atom_radius2, sh.atom, grid->natom, r);
    int functions = 0;
    for (int q = 0; near[q] >= 0; ++q)
      functions += basis->atom_first[near[q] + 1] - basis->atom_first[near[q]];
    cost[t] = static_cast<double>((n + XC_INTEGRATION_NB - 1) / XC_INTEGRATION_NB) * (functions + 16);
  }
  return cost;
}

// Tasks by falling cost (ties in walk order).
void by_cost(std::vector<int>& tasks, const std::vector<double>& cost) {
  std::stable_sort(tasks.begin(), tasks.end(),
                   [&](int a, int b) { return cost[a] > cost[b]; });
}

// This process's part of a fresh deal: the costliest task first to the
// least loaded process (ties to the lowest rank), the same on every process.
std::vector<int> dealt_tasks(const std::vector<double>& cost) {
  const int P = run_state.nproc;
  std::vector<int> all(cost.size());
  for (std::size_t t = 0; t < all.size(); ++t) all[t] = static_cast<int>(t);
  if (P == 1) return all;
  by_cost(all, cost);
  std::vector<double> load(static_cast<std::size_t>(P), 0.0);
  std::vector<int> own;
  for (int t : all) {
    const int p = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
    load[p] += cost[t];
    if (p == run_state.rank) own.push_back(t);
  }
  return own;
}

// Opens the pass over the shells: every process starts from the shells it
// walked last time in this slot (their values are in its cache) when all
// processes still have theirs, else from a fresh deal by estimated cost.
// Shells left over by a slower process are taken over by the faster ones.
void open_tasks(std::vector<int>& last, const std::vector<double>& cost) {
  const int total = static_cast<int>(cost.size());
  std::vector<int> own = last;
  if (run_state.nproc > 1) by_cost(own, cost);
  if (msg_tasks_open(own.data(), static_cast<int>(own.size()), total)) return;
  own = dealt_tasks(cost);
  msg_tasks_open(own.data(), static_cast<int>(own.size()), total);
}

// Reorders the point numbers so that consecutive runs of BFG_BLOCK points
// are compact: halving along the widest coordinate, the first part always a
// whole number of blocks. Compact blocks share most of their fit functions.
void compact_blocks(int* k, int n, const double* xyz) {
  if (n <= BFG_BLOCK) return;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (int i = 0; i < n; ++i)
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], xyz[3 * k[i] + d]);
      hi[d] = std::max(hi[d], xyz[3 * k[i] + d]);
    }
  int axis = 0;
  for (int d = 1; d < 3; ++d)
    if (hi[d] - lo[d] > hi[axis] - lo[axis]) axis = d;
  const int left = (n + BFG_BLOCK - 1) / BFG_BLOCK / 2 * BFG_BLOCK;
  std::nth_element(k, k + left, k + n, [&](int a, int b) {
    const double xa = xyz[3 * a + axis], xb = xyz[3 * b + axis];
    return xa < xb || (xa == xb && a < b);
  });
  compact_blocks(k, left, xyz);
  compact_blocks(k + left, n - left, xyz);
}

// Compact point orders of the shells of the block walks, kept from one walk
// to the next: the points of a shell follow from its atom's position and
// frame, its radius and its point count alone, so a shell whose four equal
// those of the kept order (bit for bit) has the same points and takes the
// kept order, which is the one compact_blocks gives. One store per point
// set, the orders at the shells' offsets in the walk (part of the key); a
// grid of another size starts it afresh.
class ShellOrders {
 public:
  // order[0 .. n-1] of the shell of the walk.
  void get(int* order, const grid_walk_rec& walk, int task, std::int64_t total) {
    const int n = walk.npoints;
    if (static_cast<std::int64_t>(order_.size()) != total) {
      order_.assign(static_cast<std::size_t>(total), 0);
      keys_.clear();
    }
    if (keys_.size() <= static_cast<std::size_t>(task))
      keys_.resize(static_cast<std::size_t>(task) + 1);
    Key key{};
    const double* A = walk.coords + 3 * static_cast<std::int64_t>(walk.atom);
    const double* F = walk.grid->orientation + 9 * static_cast<std::int64_t>(walk.atom);
    for (int c = 0; c < 3; ++c) key.x[c] = A[c];
    for (int c = 0; c < 9; ++c) key.x[3 + c] = F[c];
    key.x[12] = walk.r;
    key.n = n;
    key.offset = walk.offset;
    key.valid = true;
    int* kept = order_.data() + walk.offset;
    Key& old = keys_[static_cast<std::size_t>(task)];
    if (old.valid && old.n == n && old.offset == key.offset &&
        std::memcmp(old.x, key.x, sizeof key.x) == 0) {
      std::memcpy(order, kept, static_cast<std::size_t>(n) * sizeof(int));
      return;
    }
    for (int k = 0; k < n; ++k) order[k] = k;
    compact_blocks(order, n, walk.xyz);
    if (walk.offset + n <= total) {
      std::memcpy(kept, order, static_cast<std::size_t>(n) * sizeof(int));
      old = key;
    }
  }

 private:
  struct Key {
    double x[13];
    std::int64_t offset;
    int n;
    bool valid;
  };
  std::vector<Key> keys_;
  std::vector<int> order_;
};

ShellOrders& shell_orders(int s) {
  static ShellOrders store[2];
  return store[s != 0 ? 1 : 0];
}

} // namespace

void grid_compact_blocks(int* k, int n, const double* xyz) { compact_blocks(k, n, xyz); }

void grid_fit_block_walk(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                         const double* W, int s, int gradient, grid_fit_block_fn block,
                         void* context, grid_walk_order* repeat) {
  grid_basis_block_walk(molecule->coords, fit_basis, grid, W, s, gradient, block, context, repeat);
}

void grid_basis_block_walk(const double* coords, basis_rec* basis, const grid_rec* grid,
                           const double* W, int s, int gradient, grid_fit_block_fn block,
                           void* context, grid_walk_order* repeat) {
  bfg_shell_cutoff_radii(basis, grid->cutoff[s]);
  const int nfit = basis->nf;
  const std::int64_t m = gradient ? 4 : 1;
  const std::int64_t nv = m * (nfit > 0 ? nfit : 1) * XC_INTEGRATION_NB;
  double* values = mem_take_doubles(nv + 4 * XC_INTEGRATION_NB);
  double* pts = values + nv;
  double* w = pts + 3 * XC_INTEGRATION_NB;
  int* index = static_cast<int*>(
      mem(nullptr, 4 * (static_cast<std::int64_t>(nfit) + 1 + GRID_MAX_SHELL_POINTS), 1));
  int* order = index + nfit + 1;

  CachedWalk kept;
  kept.slot = grid_value_cache_slot(basis, coords, s, gradient);
  const std::vector<WalkShell> shells = walk_shells(grid, s);
  const std::int64_t total = grid_point_total(grid, s);
  std::vector<int>& walked = grid_value_cache_tasks(kept.slot);
  if (repeat && repeat->kept) {
    if (!msg_tasks_open(repeat->shells.data(), static_cast<int>(repeat->shells.size()),
                        static_cast<int>(shells.size()), 0)) {
      std::printf("\n grid walk: the recorded shells of the processes do not cover the grid\n");
      run_abort();
    }
  } else {
    open_tasks(walked, shell_costs(shells, grid, coords, basis, s));
  }
  walked.clear();
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, coords, basis->atom_radius2, s);
  for (int t; (t = msg_tasks_next()) >= 0;) {
    walked.push_back(t);
    grid_walk_to(&walk, shells[t].atom, shells[t].shell, t, shells[t].offset);
    kept.task = t;
    kept.next = 0;
    const int count = walk.npoints;
    shell_orders(s).get(order, walk, t, total);
    int np = 0;
    for (int i = 0; i < count; ++i) {
      const int k = order[i];
      const double* p = walk.xyz + 3 * k;
      pts[3 * np] = p[0];
      pts[3 * np + 1] = p[1];
      pts[3 * np + 2] = p[2];
      w[np] = W[walk.offset + k];
      if (++np == XC_INTEGRATION_NB) {
        flush_block(basis, walk.near, pts, w, np, values, index, gradient, block, context, kept);
        np = 0;
      }
    }
    if (np > 0)
      flush_block(basis, walk.near, pts, w, np, values, index, gradient, block, context, kept);
  }
  grid_walk_end(&walk);
  mem(values, 0, -1);
  if (repeat && !repeat->kept) {
    repeat->shells = walked;
    repeat->kept = true;
  }
}

namespace {

struct energy_context {
  const functional_rec* functional;
  const double* ca;
  const double* cb;
  double* va;
  double* vb;
  double* ex;
  double* ec;
  int nfit, nsets, closed, gradient, m;
  double* blocks;  // 4 blocks of 4 BFG_BLOCK: densities and weighted potentials of both spins
};

// One block of points: per set the densities of the block, the functional
// point by point (energies summed in point order) and the potential scatter.
void energy_block(void* context, int np, const double* w, const double* values, const int* index,
                  int n) {
  constexpr int XC_INTEGRATION_NB = BFG_BLOCK;
  const auto& c = *static_cast<const energy_context*>(context);
  const int m = c.m;
  double* rho_a = c.blocks;
  double* rho_b = c.blocks + 4 * XC_INTEGRATION_NB;
  double* u_a = c.blocks + 8 * XC_INTEGRATION_NB;
  double* u_b = c.blocks + 12 * XC_INTEGRATION_NB;
  for (int j = 0; j < c.nsets; ++j) {
    const std::int64_t o = static_cast<std::int64_t>(j) * c.nfit;
    grid_fit_density_block(rho_a, c.ca + o, values, index, m, n);
    const double* rb_blk = rho_a;
    if (!c.closed) {
      grid_fit_density_block(rho_b, c.cb + o, values, index, m, n);
      rb_blk = rho_b;
    }
    for (int p = 0; p < np; ++p) {
      double ra[4] = {rho_a[p], 0.0, 0.0, 0.0}, rb[4] = {rb_blk[p], 0.0, 0.0, 0.0};
      if (c.gradient)
        for (int q = 1; q < 4; ++q) {
          ra[q] = rho_a[q * XC_INTEGRATION_NB + p];
          rb[q] = rb_blk[q * XC_INTEGRATION_NB + p];
        }
      double ex = 0.0, ec = 0.0, ua[xc_d1_len], ub[xc_d1_len];
      xc_functional_eval(&ex, &ec, ua, ub, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, ra, rb, c.functional, 1);
      c.ex[j] += w[p] * ex;
      c.ec[j] += w[p] * ec;
      for (int q = 0; q < m; ++q) {
        u_a[q * XC_INTEGRATION_NB + p] = w[p] * ua[q];
        u_b[q * XC_INTEGRATION_NB + p] = w[p] * ub[q];
      }
    }
    for (int q = 0; q < m; ++q)
      for (int p = np; p < XC_INTEGRATION_NB; ++p) u_a[q * XC_INTEGRATION_NB + p] = u_b[q * XC_INTEGRATION_NB + p] = 0.0;
    grid_fit_potential_block(u_a, c.va + o, values, index, m, n);
    if (!c.closed) grid_fit_potential_block(u_b, c.vb + o, values, index, m, n);
  }
}

} // namespace

void grid_xc_energy_potential(const molecule_rec* molecule, basis_rec* fit_basis,
                              const grid_rec* grid, const double* W, const double* ca,
                              const double* cb, double* va, double* vb, double* ex, double* ec,
                              functional_rec functional, int nsets, int closed, int setflag) {
  timer_op("Numerical Integration", '-');
  const int gradient = functional.xc_type > 0 ? 1 : 0;
  const int s = grid_point_set(setflag);
  const int nfit = fit_basis->nf;
  const std::int64_t nc = static_cast<std::int64_t>(nsets) * nfit;
  const int npts = grid->npoints[s];
  const bool master = run_state.master != 0;

  // The other processes work on copies of the inputs and outputs, and of
  // the weights, in one block.
  double* block = nullptr;
  const double* W_all = W;
  if (!master) {
    block = mem_take_doubles(4 * nc + 2 * static_cast<std::int64_t>(nsets) + npts + 1);
    double* p = block;
    ca = p; p += nc;
    cb = p; p += nc;
    va = p; p += nc;
    vb = p; p += nc;
    ex = p; p += nsets;
    ec = p; p += nsets;
    W_all = p;
  }
  message(const_cast<double*>(ca), static_cast<int>(nc), MSG_DOUBLE, 0, 'b');
  // A closed-shell call never reads cb, so it is not sent.
  if (!closed) message(const_cast<double*>(cb), static_cast<int>(nc), MSG_DOUBLE, 0, 'b');
  vec_fill(ex, nsets, 0.0);
  vec_fill(ec, nsets, 0.0);
  vec_fill(va, nc, 0.0);
  if (!closed) vec_fill(vb, nc, 0.0);
  message(const_cast<double*>(W_all), npts, MSG_DOUBLE, 0, 'b');

  double* blocks = mem_take_doubles(16 * BFG_BLOCK);
  energy_context c{&functional, ca, cb, va, vb, ex, ec, nfit, nsets, closed != 0, gradient,
                   gradient ? 4 : 1, blocks};
  grid_fit_block_walk(molecule, fit_basis, grid, W_all, s, gradient, energy_block, &c);
  mem(blocks, 0, -1);

  message(ex, nsets, MSG_DOUBLE, 0, '+');
  message(ec, nsets, MSG_DOUBLE, 0, '+');
  message(va, static_cast<int>(nc), MSG_DOUBLE, 0, '+');
  if (closed) {
    if (master) vec_copy(vb, va, nc);
  } else {
    message(vb, static_cast<int>(nc), MSG_DOUBLE, 0, '+');
  }
  if (block) mem(block, 0, -1);
  timer_op("Numerical Integration", '+');
}

} // namespace talvero
