// First- and second-order exchange-correlation response of fitted densities
// on the stored molecular grid.
//
// For ground-state fitted densities (ca, cb) and perturbed fitted densities
// x = (pa, pb), the first-order response over the fit basis is
//   f_sigma,k = sum_points w sum_tau,c,d K_sigma,tau(c, d) x_tau(d) phi_k(c)
// with K the second functional derivatives at the ground state; the second-
// order response replaces K x by (T x) x with the third derivatives T (no
// factor 1/2). Components c, d run over the density and its gradient (the
// density alone for a local functional).
//
// Layouts: ca, cb nsets blocks of nfit doubles; pa, pb and the results
// nsets * npert blocks, perturbation i of set j at (j npert + i) nfit.
// Per-point perturbed and result blocks: 8 doubles per perturbation, the
// first 4 used (rho, d/dx, d/dy, d/dz). Derivative blocks in the layout of
// dft/functionals/xc_blocks.hpp.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "dft/grid_integrals/xc_integration.hpp"

#include <cstdint>

namespace talvero {

struct molecule_rec;
struct basis_rec;
struct grid_rec;

// Collective. W, ca, cb, pa, pb are read on the master and broadcast (cb
// and pb are neither read nor sent when closed); fa, fb are zeroed and
// complete on the master only (other processes may pass null). closed != 0:
// both spins use ca and pa, and fb = fa. setflag != 0 selects point set 0.
// Timer "Numerical Integration".
void grid_xc_response(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                      const double* W, const double* ca, const double* cb, const double* pa,
                      const double* pb, double* fa, double* fb, functional_rec functional,
                      int nsets, int npert, int closed, int setflag);

// Second functional derivatives of one ground state at this process's points
// (walk order), kept between first-order response calls over the same
// ground state, grid, functional and process count: the first call fills
// what fits (d2aa, d2ab, d2bb per point), later calls read them instead of
// evaluating the ground-state densities and the functional; points beyond
// `count` are evaluated every time. The caller owns `data` (capacity points
// of grid_xc_kernel_keep_len doubles).
inline constexpr int grid_xc_kernel_keep_len = 36;
struct grid_xc_kernel_keep {
  double* data = nullptr;
  std::int64_t capacity = 0;
  std::int64_t count = 0;
  int filled = 0;
  grid_walk_order order;  // the shells in the order of the filling walk
};

// Points whose kernels a caller can keep: this process's share of the
// grid's points (with room for uneven shells on several processes), at most
// half of what the memory stack has left beyond `reserve` bytes.
std::int64_t grid_xc_kernel_keep_capacity(const grid_rec* grid, std::int64_t reserve);

// grid_xc_response with the kept derivatives (keep may be null; used only
// for nsets == 1).
void grid_xc_response_kept(const molecule_rec* molecule, basis_rec* fit_basis,
                           const grid_rec* grid, const double* W, const double* ca,
                           const double* cb, const double* pa, const double* pb, double* fa,
                           double* fb, functional_rec functional, int npert, int closed,
                           int setflag, grid_xc_kernel_keep* keep);

// The same with the third derivatives contracted twice with each perturbed
// density; results ga, gb.
void grid_xc_response2(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                       const double* W, const double* ca, const double* cb, const double* pa,
                       const double* pb, double* ga, double* gb, functional_rec functional,
                       int nsets, int npert, int closed, int setflag);

// For i < n (blocks of 8 at 8i): out_a[i] = k_aa x_a[i] + k_ab x_b[i],
// out_b[i] = k_ab^T x_a[i] + k_bb x_b[i] over 4 components, or over the
// density component alone (only out[i][0] written) for gradient == 0.
// Doubles 4..7 of the outputs are not touched; x_b may alias x_a.
void grid_xc_kernel_apply(double* out_a, double* out_b, const double* x_a, const double* x_b,
                          const double* k_aa, const double* k_ab, const double* k_bb,
                          int gradient, int n);

// For i < n: the third derivatives contracted once with (x_a[i], x_b[i])
// into second-order blocks, which are then applied to the same pair as in
// grid_xc_kernel_apply.
void grid_xc_kernel3_apply(const double* t_aaa, const double* t_aab, const double* t_abb,
                           const double* t_bbb, const double* x_a, const double* x_b,
                           double* out_a, double* out_b, int gradient, int n);

} // namespace talvero
