// Nuclear first derivatives of the XC potential matrices, point by point:
// the basis-function term through the derivative-matrix point kernels, and
// the perturbed-potential and weight terms combined into one potential per
// coordinate, scattered with the potential-matrix point kernels.
#include "dft/grid_integrals/xc_matrix_d1.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/point_kernels.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/xc_blocks.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_fitted_response.hpp"
#include "dft/grid_integrals/xc_gradient_points.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/atomic_partition.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr const char* kXcMatrixD1Timer = "Ex. - Corr.  1st Derivatives";

// State of one call, passed by reference to the helpers below. The input and result pointers are
// borrowed. The work arrays share one allocation and are refilled point by point, so nothing in
// them may be carried to the next point; only exps and power are set once, before the walk, and
// only for grid type < 0.
struct matrix_d1_loop {
  basis_rec* basis = nullptr;
  const grid_rec* grid = nullptr;
  const functional_rec* f = nullptr;
  const double* Da = nullptr;
  const double* Db = nullptr;
  double* Fa1 = nullptr;
  double* Fb1 = nullptr;
  i64 np = 0;  // packed matrix size
  // m is the number of doubles per basis function in values: 4 for value and gradient, 10 with the
  // second derivatives.
  int closed = 0, grad = 0, m = 4, natom = 0, nbf = 0;
  double power = 0.0;
  // Work space, one block.
  double* exps = nullptr;    // natom
  double* values = nullptr;  // m nbf
  // Indexed by near-list position for grid types <= 0 but by atom number for type > 0;
  // coordinate_terms relies on the same split.
  double* W = nullptr;       // 3 natom
  // Eight doubles per coordinate, hence 8 * 3 * natom; the record of near-list coordinate i starts
  // at 8 i.
  double* Ra = nullptr;      // 24 natom: density derivative records
  double* Rb = nullptr;
  double* Pa = nullptr;      // 24 natom: perturbed potentials
  double* Pb = nullptr;
  int* idx = nullptr;        // nbf
  int* off = nullptr;        // natom + 1
  void* block = nullptr;
};

// The doubles come first and the ints last, so an odd int count cannot misalign a double array.
// With natom = 2, nbf = 10 and m = 10 there are 2 + 100 + 6 + 192 = 300 doubles and 13 ints: 2400
// + 52 bytes, plus 64 spare. A new array needs both its size in the total and its place in the
// pointer chain.
void take_space(matrix_d1_loop& L) {
  const i64 natom = L.natom, nbf = L.nbf;
  const i64 nd = natom + static_cast<i64>(L.m) * nbf + 3 * natom + 4 * 24 * natom;
  L.block = mem(nullptr, 8 * nd + 4 * (nbf + natom + 1) + 64, 1);
  double* d = static_cast<double*>(L.block);
  L.exps = d;
  L.values = L.exps + natom;
  L.W = L.values + static_cast<i64>(L.m) * nbf;
  L.Ra = L.W + 3 * natom;
  L.Rb = L.Ra + 24 * natom;
  L.Pa = L.Rb + 24 * natom;
  L.Pb = L.Pa + 24 * natom;
  L.idx = reinterpret_cast<int*>(L.Pb + 24 * natom);
  L.off = L.idx + nbf;
}

// Weight of the point and its derivatives with the owner's entries filled:
// over the near atoms (NEW, OLD) or over all atoms (B4).
double point_weight(matrix_d1_loop& L, const grid_walk_rec& walk, int k) {
  const int K = walk.nnear, o = walk.own, type = L.grid->type;
  const double* p = walk.xyz + 3 * k;
  double w = walk.w[k];
  if (type < 0) {
    bfg_partition_weight_grad(&w, L.W, nullptr, L.exps, p, walk.coords, L.power, walk.near, o, K,
                              1);
    grid_grad_translational_fill(L.W, 1, o, K);
  } else if (type == 0) {
    // Reads values, off and idx, so the basis functions must already have been evaluated at this
    // point.
    grid_density_weight_d1(&w, L.W, L.basis->sets, L.values, walk.near, L.off, L.idx,
                           L.basis->atom_first, L.m, o, K);
    grid_grad_translational_fill(L.W, 1, o, K);
  } else {
    double P = 0.0;
    grid_partition_weight_d1(&P, nullptr, L.W, p, walk.coords, type, walk.atom, L.natom);
    // The gradient of P is scaled by the stored weight before w takes in P. With w = 0.5 and P =
    // 0.4 the gradient is multiplied by 0.5 and 0.2 is returned; in the opposite order it would be
    // multiplied by 0.2.
    vec_scale(L.W, 3 * static_cast<i64>(L.natom), w);
    w *= P;
    // The list here is all atoms, so the owner is named by its atom number, not by its near-list
    // position o.
    grid_grad_translational_fill(L.W, 1, walk.atom, L.natom);
  }
  return w;
}

// Adds the potential u (weight 1) of coordinate x into matrix x.
void add_potential(const matrix_d1_loop& L, double* F1, i64 x, const double* u, int n) {
  double* F = F1 + x * L.np;
  if (L.grad)
    grid_vxc_matrix_gga_point(1.0, F, u, L.values, L.idx, L.m, n);
  else
    grid_vxc_matrix_point(1.0, F, u, L.values, L.idx, L.m, n);
}

// Perturbed-potential and weight terms of one spin: for every coordinate,
// u = w (perturbed potential) + W v, one matrix update.
void coordinate_terms(const matrix_d1_loop& L, const grid_walk_rec& walk, double* F1,
                      const double* P, const double* v, double w, int n) {
  // A local functional has one potential component; u[1] to u[3] then stay zero.
  const int K = walk.nnear, nc = L.grad ? 4 : 1;
  double u[4] = {0.0, 0.0, 0.0, 0.0};
  if (L.grid->type <= 0) {
    // i counts near-list positions while the matrices go by atom number: i = 4 with near[1] = 7
    // updates matrix 3 * 7 + 1 = 22.
    for (int i = 0; i < 3 * K; ++i) {
      for (int q = 0; q < nc; ++q) u[q] = w * P[8 * i + q] + L.W[i] * v[q];
      add_potential(L, F1, 3 * static_cast<i64>(walk.near[i / 3]) + i % 3, u, n);
    }
    return;
  }
  // B4: every atom's weight moves; the near atoms also carry the perturbed
  // potentials.
  int a = 0;
  // The cursor a only moves forward, which needs near in ascending atom order. With near = {0, 3},
  // x = 10 gives g = 3, c = 1 and a = 1, so record 4 of P is used; for atoms 1 and 2 nothing
  // matches and the weight term stands alone.
  for (i64 x = 0; x < 3 * static_cast<i64>(L.natom); ++x) {
    const int g = static_cast<int>(x / 3), c = static_cast<int>(x % 3);
    while (a < K && walk.near[a] < g) ++a;
    const bool near = a < K && walk.near[a] == g;
    for (int q = 0; q < nc; ++q)
      u[q] = (near ? w * P[8 * (3 * a + c) + q] : 0.0) + L.W[x] * v[q];
    add_potential(L, F1, x, u, n);
  }
}

// The order of steps is fixed by the data: basis values feed the weight and the densities, the
// densities feed the functional, and coordinate_terms needs both L.W and the completed perturbed
// potentials.
void point(matrix_d1_loop& L, const grid_walk_rec& walk, int k) {
  const int K = walk.nnear, o = walk.own;
  const double* p = walk.xyz + 3 * k;
  // The derivative of a density gradient takes second derivatives of the functions, so gradient
  // functionals need the larger blocks.
  const int n = L.grad ? bfg_basis_values_d2(L.basis, p, walk.near, L.values, L.idx, L.off)
                       : bfg_basis_values_d1(L.basis, p, walk.near, L.values, L.idx, L.off);
  const double w = point_weight(L, walk, k);

  double ra[4] = {0.0, 0.0, 0.0, 0.0}, rb[4] = {0.0, 0.0, 0.0, 0.0};
  auto density = [&](double* out, double* R, const double* D) {
    if (L.grad)
      grid_density_d1_gga(out, R, D, L.values, L.idx, L.off, L.m, n, K);
    else
      grid_density_d1_lda(out, R, D, L.values, L.idx, L.off, L.m, n, K);
  };
  density(ra, L.Ra, L.Da);
  // A closed shell computes its density once: rb copies ra and Rb aliases L.Ra, so the functional
  // and the kernel still receive two spins.
  const double* Rb = L.Ra;
  if (L.closed) {
    for (int q = 0; q < 4; ++q) rb[q] = ra[q];
  } else {
    density(rb, L.Rb, L.Db);
    Rb = L.Rb;
  }

  double ex = 0.0, ec = 0.0;
  xc_deriv_blocks d;
  xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, nullptr, nullptr, nullptr,
                     nullptr, ra, rb, L.f, 2);
  grid_xc_kernel_apply(L.Pa, L.Pb, L.Ra, Rb, d.d2aa, d.d2ab, d.d2bb, L.grad, 3 * K);
  const int nc = L.grad ? 4 : 1;
  // Applying the kernel is linear in the density records, so the owner's entries can be completed
  // on its output. Offset q with stride 8 walks component q through the 3 K records.
  for (int q = 0; q < nc; ++q) {
    grid_grad_translational_fill(L.Pa + q, 8, o, K);
    if (!L.closed) grid_grad_translational_fill(L.Pb + q, 8, o, K);
  }

  if (L.grad) {
    grid_vxc_matrix_d1_gga_point(w, L.Fa1, d.d1a, L.values, L.idx, L.off, walk.near, L.nbf, L.m,
                                 n, o, K);
    if (!L.closed)
      grid_vxc_matrix_d1_gga_point(w, L.Fb1, d.d1b, L.values, L.idx, L.off, walk.near, L.nbf,
                                   L.m, n, o, K);
  } else {
    grid_vxc_matrix_d1_point(w, L.Fa1, d.d1a, L.values, L.idx, L.off, walk.near, L.nbf, L.m, n,
                             o, K);
    if (!L.closed)
      grid_vxc_matrix_d1_point(w, L.Fb1, d.d1b, L.values, L.idx, L.off, walk.near, L.nbf, L.m,
                               n, o, K);
  }
  coordinate_terms(L, walk, L.Fa1, L.Pa, d.d1a, w, n);
  if (!L.closed) coordinate_terms(L, walk, L.Fb1, L.Pb, d.d1b, w, n);
}

} // namespace

void grid_xc_matrix_d1(double* Fa1, double* Fb1, const double* Da, const double* Db,
                       basis_rec* basis, const grid_rec* grid, const functional_rec* functional,
                       int closed) {
  const functional_rec& f = *functional;
  // Type 0 passes with any expansion flag, type 1 only with the flag at zero. The test precedes
  // the timer, the allocations and the first broadcast.
  if (f.xc_type < 0 || f.xc_type > 1 || (f.xc_type != 0 && f.poly_flag != 0)) {
    if (run_state.master) {
      std::printf("\n XC derivative matrices: functional type %d (expansion flag %d) is not "
                  "supported\n the derivative matrices take the local functionals and the"
                  " gradient-corrected ones without polynomial expansion (not VGGA or VT2):"
                  " choose one ($dft functional=), or derivative=numeric\n",
                  f.xc_type, f.poly_flag);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  timer_op(kXcMatrixD1Timer, '-');
  matrix_d1_loop L;
  L.basis = basis;
  L.grid = grid;
  L.f = functional;
  L.closed = closed != 0;
  L.grad = f.xc_type;
  L.m = L.grad ? 10 : 4;
  L.natom = basis->natom;
  L.nbf = basis->nf;
  L.np = static_cast<i64>(L.nbf) * (L.nbf + 1) / 2;
  // For 2 atoms and 10 functions np = 55, so nF = 6 * 55 = 330 doubles per spin.
  const i64 nF = 3 * static_cast<i64>(L.natom) * L.np;

  void* copies =
      L.closed ? grid_master_copies({{const_cast<double**>(&Da), L.np}, {&Fa1, nF}})
               : grid_master_copies({{const_cast<double**>(&Da), L.np},
                                     {const_cast<double**>(&Db), L.np},
                                     {&Fa1, nF},
                                     {&Fb1, nF}});
  // Only the copies are zeroed; the master keeps what the caller passed, which makes the result
  // additive. An element of 2.0 on entry, with 0.3 from the master's points and 0.5 from another
  // process, ends as 2.8.
  if (copies) {
    vec_fill(Fa1, nF, 0.0);
    if (!L.closed) vec_fill(Fb1, nF, 0.0);
  }
  grid_bcast_doubles(const_cast<double*>(Da), L.np);
  if (!L.closed) grid_bcast_doubles(const_cast<double*>(Db), L.np);
  // Stored only now, because grid_master_copies may have repointed these parameters.
  L.Da = Da;
  L.Db = Db;
  L.Fa1 = Fa1;
  L.Fb1 = Fb1;

  take_space(L);
  bfg_shell_cutoff_radii(basis, grid->cutoff[0]);
  if (grid->type < 0) {
    bfg_shell_min_exponents(L.exps, basis);
    grid_partition_exponents(grid->accuracy[0], L.exps, L.exps, &L.power, L.natom);
  }
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, basis->coords, basis->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = walk.first; k < walk.npoints; k += walk.stride) point(L, walk, k);
  grid_walk_end(&walk);
  // The stack blocks go back in reverse order. The copies must outlive the sums, since away from
  // the master Fa1 and Fb1 point into them.
  mem(L.block, 0, -1);

  grid_sum_doubles(Fa1, nF);
  if (!L.closed) grid_sum_doubles(Fb1, nF);
  if (copies) mem(copies, 0, -1);
  timer_op(kXcMatrixD1Timer, '+');
}

} // namespace talvero
