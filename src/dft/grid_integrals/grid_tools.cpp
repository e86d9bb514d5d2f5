// Fitted-density tabulation, the density spectrum over s = rho^(-1/3), a
// symmetric Hessian row update and the orbital density at a point.
#include "dft/grid_integrals/grid_tools.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr int NB = BFG_BLOCK;

// Position of element (i, j) in a lower triangle packed row by row. It holds for i >= j >= 0;
// packed(2, 1) = 3 + 1 = 4.
inline i64 packed(i64 i, i64 j) { return i * (i + 1) / 2 + j; }

// Densities and gradients of one block of owned points, written to their
// global slots.
void tabulate_block(double* out, const double* c, const basis_rec* fit, const int* near,
                    const double* pts, const i64* slot, int np, double* values, int* idx,
                    double* rho) {
  // Derivative order 1 gives a value and three first derivatives per function, which is the 4
  // passed to the density kernel below.
  const int n = bfg_basis_values_block(fit, pts, np, near, values, idx, 1);
  grid_fit_density_block(rho, c, values, idx, 4, n);
  // rho keeps its components NB apart even for a short block, while out interleaves them:
  // component 2 of a point with slot 10 moves from rho[2 NB + p] to out[42].
  for (int p = 0; p < np; ++p)
    for (int q = 0; q < 4; ++q) out[4 * slot[p] + q] = rho[q * NB + p];
}

// Carried through the walk as a void pointer. out accumulates over all blocks of this process; rho
// is scratch that each block overwrites.
struct spectrum_context {
  const double* ca;
  const double* cb;
  double* out;
  double* rho;  // 2 blocks of NB
  double s_max;
  int n, closed;
};

void spectrum_block(void* context, int np, const double* w, const double* values, const int* idx,
                    int n) {
  auto& c = *static_cast<spectrum_context*>(context);
  grid_fit_density_block(c.rho, c.ca, values, idx, 1, n);
  if (!c.closed) grid_fit_density_block(c.rho + NB, c.cb, values, idx, 1, n);
  for (int p = 0; p < np; ++p) {
    const double rho = c.closed ? 2.0 * c.rho[p] : c.rho[p] + c.rho[NB + p];
    // Written as a negated test so that a NaN density is dropped along with zero and negative
    // ones, before the cube root is inverted.
    if (!(rho > 0.0)) continue;
    const double s = 1.0 / std::cbrt(rho);
    if (s > c.s_max) continue;
    // Maps s in (0, s_max] to an angle in (0, pi]. With rho = 8 and s_max = 2, s = 0.5 and a =
    // pi/4, so the l = 2 term adds w 8 sin(pi/2) = 8 w.
    const double a = std::numbers::pi * s / c.s_max;
    for (int l = 1; l <= c.n; ++l) c.out[l - 1] += w[p] * rho * std::sin(l * a);
  }
}

} // namespace

void grid_fit_density_all_points(const molecule_rec* molecule, basis_rec* fit_basis,
                                 const grid_rec* grid, double* out, const double* c, int setflag) {
  timer_op("Numerical Integration", '-');
  const int s = grid_point_set(setflag);
  const int nfit = fit_basis->nf;
  const i64 total = 4 * static_cast<i64>(grid->npoints[s]);
  void* copies = grid_master_copies({{const_cast<double**>(&c), nfit}, {&out, total}});
  grid_bcast_doubles(const_cast<double*>(c), nfit);
  // Each process fills just the slots of its own points, so the rest must be zero for the final
  // sum to act as a gather.
  vec_fill(out, total, 0.0);
  bfg_shell_cutoff_radii(fit_basis, grid->cutoff[s]);

  // One block of values, points, slots and densities.
  const i64 nv = 4 * static_cast<i64>(nfit > 0 ? nfit : 1) * NB;
  // The 7 NB doubles behind the basis values are 3 NB coordinates and 4 NB density components.
  double* values = mem_take_doubles(nv + 7 * NB);
  double* pts = values + nv;
  double* rho = pts + 3 * NB;
  // Sized in bytes: NB eight-byte slots, then nfit + 1 four-byte function indices.
  i64* slot = static_cast<i64*>(mem(nullptr, 8 * NB + 4 * (static_cast<i64>(nfit) + 1), 1));
  int* idx = reinterpret_cast<int*>(slot + NB);
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, molecule->coords, fit_basis->atom_radius2, s);
  while (grid_walk_next(&walk)) {
    int np = 0;
    // Owned points are packed together, and slot remembers where each belongs in the whole point
    // set.
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      std::copy(walk.xyz + 3 * k, walk.xyz + 3 * k + 3, pts + 3 * np);
      slot[np] = walk.offset + k;
      if (++np == NB) {
        tabulate_block(out, c, fit_basis, walk.near, pts, slot, np, values, idx, rho);
        np = 0;
      }
    }
    // The remainder is flushed before the walk moves on, because walk.near and the slots belong to
    // the current step. With 2 NB + 5 owned points, two blocks go out in the loop and five points
    // here.
    if (np > 0) tabulate_block(out, c, fit_basis, walk.near, pts, slot, np, values, idx, rho);
  }
  grid_walk_end(&walk);
  mem(values, 0, -1);

  grid_sum_doubles(out, total);
  if (copies) mem(copies, 0, -1);
  timer_op("Numerical Integration", '+');
}

void grid_density_s_spectrum(const molecule_rec* molecule, basis_rec* fit_basis,
                             const grid_rec* grid, const double* W, const double* ca,
                             const double* cb, double s_max, double* out, int n, int closed) {
  timer_op("Numerical Integration", '-');
  const int nfit = fit_basis->nf;
  const int npts = grid->npoints[0];
  const int nout = std::max(n, 0);
  // A closed shell reads and sends ca alone.
  if (closed) cb = ca;
  void* copies = grid_master_copies({{const_cast<double**>(&ca), nfit},
                                     {const_cast<double**>(&cb), closed ? 0 : nfit},
                                     {&out, nout},
                                     {const_cast<double**>(&W), npts}});
  // The call above may have redirected ca to a local copy, so the alias is renewed.
  if (closed) cb = ca;
  grid_bcast_doubles(const_cast<double*>(ca), nfit);
  if (!closed) grid_bcast_doubles(const_cast<double*>(cb), nfit);
  grid_bcast_doubles(const_cast<double*>(W), npts);
  vec_fill(out, nout, 0.0);

  spectrum_context c{ca, cb, out, mem_take_doubles(2 * NB), s_max, nout, closed != 0};
  grid_fit_block_walk(molecule, fit_basis, grid, W, 0, 0, spectrum_block, &c);
  mem(c.rho, 0, -1);

  grid_sum_doubles(out, nout);
  if (copies) mem(copies, 0, -1);
  timer_op("Numerical Integration", '+');
}

// The two passes add P^T B and B^T P separately, each restricted to the stored triangle. A
// diagonal element of a listed coordinate is met by both and gains 2 scale B: for atoms = {1},
// H[packed(3, 3)] receives B[9] twice.
void grid_hess_add_rows_sym(double* H, const int* atoms, const double* B, int a, int natoms,
                            double scale) {
  const i64 lead = 3 * static_cast<i64>(a);
  const i64 dim = 3 * static_cast<i64>(natoms);
  // The listed rows, up to the diagonal.
  for (int k = 0; k < a; ++k)
    for (int t = 0; t < 3; ++t) {
      const i64 row = 3 * static_cast<i64>(atoms[k]) + t, f = 3 * static_cast<i64>(k) + t;
      for (i64 i = 0; i <= row; ++i) H[packed(row, i)] += scale * B[f + lead * i];
    }
  // The transposed rows: the listed columns of every row at or below them.
  for (i64 i = 0; i < dim; ++i)
    for (int k = 0; k < a; ++k) {
      const i64 first = 3 * static_cast<i64>(atoms[k]);
      // The atom list need not be sorted, so a later entry may still reach this row; hence
      // continue and not break.
      if (first > i) continue;
      for (i64 m = first; m <= std::min(i, first + 2); ++m)
        H[packed(i, m)] += scale * B[3 * static_cast<i64>(k) + m - first + lead * i];
    }
}

void grid_orbital_density_point(double* rho, const double* coef, const double* occ,
                                const double* values, const int* index, int step, int offset,
                                int n, int stride, int norb) {
  double sum = 0.0;
  for (int r = 0; r < norb; ++r) {
    // Just exact zeros are skipped; a negative occupation still contributes.
    if (occ[r] == 0.0) continue;
    const double* c = coef + static_cast<i64>(r) * stride - offset;
    double phi = 0.0;
    // step selects one component from interleaved values: step 4 reads entries 0, 4, 8 and so on.
    for (int i = 0; i < n; ++i) phi += c[index[i]] * values[static_cast<i64>(i) * step];
    sum += occ[r] * phi * phi;
  }
  *rho = sum;
}

} // namespace talvero
