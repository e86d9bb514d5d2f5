// Exchange-correlation energy and potential of fitted densities on the
// stored molecular grid, and the per-point helpers shared by the fitted
// integration loops.
//
// A fitted spin density is rho(x) = sum_k c_k phi_k(x) over the fit basis.
// The loop walks point set s of the grid record (atom by atom, radial shell
// by radial shell, Lebedev point by point; point k of a shell belongs to the
// process of rank k mod P), takes the final weight of every point from the
// weight array W (grid-walk order) and returns the exchange and correlation
// energies and the potential vectors v_k = dE_xc / dc_k over the fit basis.
//
// Point data: n fit functions at a point, their global indices `index` and
// m values each, consecutive in `values` (value; d/dx, d/dy, d/dz).
#pragma once

#include "dft/functionals/functional_names.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct molecule_rec;
struct basis_rec;
struct grid_rec;

// Values per fit function for functional type t: 1 for a local functional,
// 4 (value and gradient) for a gradient-corrected one. Types other than 0
// and 1 are treated as gradient-corrected when positive and as local
// otherwise, so the stride always matches what the basis values provide.
int grid_fit_values_per_function(int type);

// Collective. W, ca and cb (nsets blocks of nfit doubles each) are read on
// the master and broadcast; va, vb (same layout), ex and ec (nsets each)
// are zeroed and complete on the master only (other processes may pass
// null). closed != 0: cb is not read, both spins use ca and vb = va.
// setflag != 0 selects point set 0, zero point set 1. fit_basis receives the
// cut-off radii of the point set. Timer "Numerical Integration".
void grid_xc_energy_potential(const molecule_rec* molecule, basis_rec* fit_basis,
                              const grid_rec* grid, const double* W, const double* ca,
                              const double* cb, double* va, double* vb, double* ex, double* ec,
                              functional_rec functional, int nsets, int closed, int setflag);

// out (4 doubles) = (sum_i coef[index_i] chi_i and, for gradient != 0, the
// same with the x, y, z derivatives; else three zeros).
void grid_fit_density_point(double* out, const double* coef, const double* values,
                            const int* index, int m, int n, int gradient);

// Transpose of grid_fit_density_point: out[index_i] += w (v[0] chi_i +
// v[1] chi_i,x + v[2] chi_i,y + v[3] chi_i,z), or w v[0] chi_i for
// gradient == 0.
void grid_fit_potential_accumulate(const double* v, double w, double* out, const double* values,
                                   const int* index, int m, int n, int gradient);

// Walk of the fitted-density loops over point set s: sets the cut-off radii
// of the fit basis for cutoff[s], then for every point owned by this process
// evaluates the near atoms' fit functions (values only for gradient == 0,
// values and first derivatives otherwise) and calls
// point(context, w, values, index, n) with the point's weight W[global
// index]. W must hold npoints[s] doubles on every process. Work space for
// one shell and for the values of all fit functions is taken once.
using grid_fit_point_fn = void (*)(void* context, double w, const double* values,
                                   const int* index, int n);
void grid_fit_walk(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                   const double* W, int s, int gradient, grid_fit_point_fn point, void* context);

// Block form of the walk used by the integration loops: whole radial shells
// are dealt over the processes (by estimated cost, each process starting
// from the shells whose values it keeps, a process that runs ahead taking
// over shells of slower ones; msg_tasks_open), every point of a shell is
// taken in blocks of at most BFG_BLOCK (dft/basis_values/basis_on_grid.hpp), and
// block(context, np, w, values, index, n) gets the np weights and the near
// atoms' fit functions at the block's points (values[(i m + c) BFG_BLOCK +
// p], m = 1 or 4 by gradient; points np and beyond are zero). Within a shell
// the points are regrouped into spatially compact blocks
// (grid_compact_blocks). One process takes the shells in walk order; on
// several, which process sums which shell changes the sums only by rounding.
// Collective: every process calls it, with W complete.
//
// A walk given `repeat` walks the shells this process walked in the walk
// that recorded it, in the same order and with no takeover, so that the
// blocks come exactly as then (for data kept per block); without a record
// (kept false on every process) it records its own.
struct grid_walk_order {
  std::vector<int> shells;
  bool kept = false;
};
using grid_fit_block_fn = void (*)(void* context, int np, const double* w, const double* values,
                                   const int* index, int n);
void grid_fit_block_walk(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                         const double* W, int s, int gradient, grid_fit_block_fn block,
                         void* context, grid_walk_order* repeat = nullptr);
// The same walk for any basis, the atoms at coords (3 per atom, bohr).
void grid_basis_block_walk(const double* coords, basis_rec* basis, const grid_rec* grid,
                           const double* W, int s, int gradient, grid_fit_block_fn block,
                           void* context, grid_walk_order* repeat = nullptr);

// Reorders the point numbers k[0 .. n-1] (points at xyz + 3 k) so that
// consecutive runs of BFG_BLOCK are compact in space.
void grid_compact_blocks(int* k, int n, const double* xyz);

// Block gather: out[c BFG_BLOCK + p] = sum_i coef[index_i] values[(i m + c)
// BFG_BLOCK + p] for c < m and all BFG_BLOCK points (summed in function order,
// as grid_fit_density_point does per point).
void grid_fit_density_block(double* out, const double* coef, const double* values,
                            const int* index, int m, int n);

// Block scatter: out[index_i] += sum_p sum_c u[c BFG_BLOCK + p] values[(i m +
// c) BFG_BLOCK + p], with the weights already in u.
void grid_fit_potential_block(const double* u, double* out, const double* values,
                              const int* index, int m, int n);

// Block gather and scatter of nvec vectors in one pass over the values:
// vector k's coefficients at coef + k coef_stride, its block at out + k
// out_stride (gather) and its weighted block at u + k u_stride, its sums at
// out + k out_stride (scatter). Each vector's arithmetic is that of the
// single-vector forms, so the results are the same bit for bit.
void grid_fit_density_blocks(double* out, std::int64_t out_stride, const double* coef,
                             std::int64_t coef_stride, int nvec, const double* values,
                             const int* index, int m, int n);
void grid_fit_potential_blocks(const double* u, std::int64_t u_stride, double* out,
                               std::int64_t out_stride, int nvec, const double* values,
                               const int* index, int m, int n);

// out[index_i] += w x_i^p for p = 2, 3 or 4; any other p adds nothing.
void grid_scatter_add_power(double* out, const double* x, const int* index, int n, int p,
                            double w);

} // namespace talvero
