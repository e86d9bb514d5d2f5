// Point-list passes of the nonlocal C6 correlation: one point at a time,
// only the functions of the atoms whose cut-off sphere holds the point, and
// the basis values of a point reused for every matrix.
#include "dft/dispersion/c6_grid.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/point_kernels.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grid_integrals/xc_gradient_points.hpp"
#include "dft/grid_integrals/xc_hessian_points.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/atomic_partition.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/near_atoms.hpp"
#include "dft/grids/partition_weights.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Work of the point passes: near list, function list, atom offsets, basis
// values (m per function) and per-atom derivative rows.
struct PointSpace {
  // Start of the single allocation. The pointers below are views into it, so releasing block
  // invalidates them together; callers do that with mem(s.block, 0, -1).
  void* block = nullptr;
  int* list = nullptr;
  int* idx = nullptr;
  int* off = nullptr;
  double* values = nullptr;
  double* rows = nullptr;  // 24 natom
  double* Q = nullptr;     // 3 natom
  double* exps = nullptr;  // natom
};

// Carves the arrays out of one allocation, doubles first and ints behind them, with ints counted
// in pairs to fill whole doubles. For natom = 2, nf = 10, m = 4 there are 100 doubles and 17 ints,
// so 8 * (100 + 9 + 1) = 880 bytes, and list starts at double 100. A larger array needs both its
// count and the offsets behind it changed. The caller owns the block.
PointSpace take_space(const basis_rec* basis, int m) {
  const i64 natom = basis->natom, nf = std::max(basis->nf, 1);
  const i64 ints = 2 * (natom + 1) + nf + 1;
  const i64 doubles = m * nf + 28 * natom + 4;
  PointSpace s;
  s.block = mem(nullptr, 8 * (doubles + (ints + 1) / 2 + 1), 1);
  auto* d = static_cast<double*>(s.block);
  s.values = d;
  s.rows = d + m * nf;
  s.Q = s.rows + 24 * natom;
  s.exps = s.Q + 3 * natom;
  s.list = reinterpret_cast<int*>(s.exps + natom + 4);
  s.off = s.list + natom + 1;
  s.idx = s.off + natom + 1;
  return s;
}

// Basis values (order 0: values, order 1: values and first derivatives,
// order 2: up to second derivatives) of the atoms near the point; returns
// the function count.
int point_values(PointSpace& s, const basis_rec* basis, const double* p, int order) {
  // The atoms are searched without an owner (-1, no position returned), because the callers of
  // this helper need no derivatives with respect to nuclei. The workspace must have been taken
  // with enough values per function for the order: 1 for values, 4 with first derivatives, 10 with
  // second.
  const int K = grid_atoms_near_point(s.list, nullptr, basis->coords, basis->atom_radius2, p, -1,
                                      basis->natom);
  // No basis routine runs for an isolated point, so values, idx and off still hold the previous
  // point's data. Callers must test the returned count before using them.
  if (K == 0) return 0;
  if (order <= 0) return bfg_basis_values(basis, p, s.list, s.values, s.idx, s.off);
  if (order == 1) return bfg_basis_values_d1(basis, p, s.list, s.values, s.idx, s.off);
  return bfg_basis_values_d2(basis, p, s.list, s.values, s.idx, s.off);
}

// Contracts one packed density matrix with the basis values left by point_values. Writes one
// number for order 0 and the density with its gradient otherwise, so out needs room for four.
void density_point(double* out, const double* D, const PointSpace& s, int order, int m, int n) {
  if (order == 0)
    grid_density_point(out, D, s.values, s.idx, m, n);
  else
    grid_density_grad_point(out, D, s.values, s.idx, m, n);
}

// Counterpart of density_point: adds the weighted potential of one point to a packed matrix, using
// the same stored basis values. v has one component for order 0 and four otherwise.
void matrix_point(double w, double* F, const double* v, const PointSpace& s, int order, int m,
                  int n) {
  if (order == 0) {
    grid_vxc_matrix_point(w, F, v, s.values, s.idx, m, n);
  } else {
    // The gradient routine takes five potential components; this functional supplies four, so the
    // fifth is passed as zero.
    const double v5[5] = {v[0], v[1], v[2], v[3], 0.0};
    grid_vxc_matrix_gga_point(w, F, v5, s.values, s.idx, m, n);
  }
}

} // namespace

// Writes the coordinates atom by atom, shell by shell, in two passes: the first finds the largest
// shell to size the scratch array, the second generates the points. points_out needs three doubles
// for each point of the chosen set.
void grid_c6_points(double* points_out, const molecule_rec* molecule, const grid_rec* grid,
                    int set) {
  // The set becomes an offset into shell_sizes, which stores its entries in pairs: shell j of atom
  // a has its size at 2 * j + s.
  const int s = grid_point_set(set);
  int nmax = 1;
  for (int a = 0; a < grid->natom; ++a)
    for (int j = 0; j < grid->nradial[a]; ++j)
      nmax = std::max(nmax, std::abs(grid->shell_sizes[a][2 * j + s]));
  // grid_shell_points also produces weights; they land in this scratch array, are overwritten
  // shell after shell and are then dropped.
  double* w = static_cast<double*>(mem(nullptr, 8 * i64{nmax}, 1));
  i64 at = 0;
  for (int a = 0; a < grid->natom; ++a)
    for (int j = 0; j < grid->nradial[a]; ++j) {
      // A shell size can carry a sign; the number of points is its magnitude, here as in the
      // sizing pass above.
      const int n = std::abs(grid->shell_sizes[a][2 * j + s]);
      double r = 0.0, dr = 0.0;
      grid_shell_radius(&r, &dr, j, grid->nradial[a], grid->radial_scale[a]);
      grid_shell_points(points_out + 3 * at, w, grid, molecule->coords, a, n, r, dr);
      // Running point index across shells and atoms. After shells of 50 and 110 points it is 160,
      // so the next shell starts at double 480.
      at += n;
    }
  mem(w, 0, -1);
}

void grid_density_on_points(double* values_out, const double* points, const double* density,
                            basis_rec* basis, int order, int count, double threshold) {
  // With n = 0 the loop over perturbed densities does not run, so the two null pointers are not
  // touched.
  grid_densities_on_points(nullptr, values_out, points, nullptr, density, basis, threshold, order,
                           count, 0);
}

// Evaluates a base density and n perturbed ones at each point from one set of basis values. Both
// outputs are overwritten. In perturbed_out the point runs slowest, then the density, then the
// component: with four components and n = 3, density 1 of point 2 starts at 4 * (2 * 3 + 1) = 28.
void grid_densities_on_points(double* perturbed_out, double* base_out, const double* points,
                              const double* perturbed, const double* base, basis_rec* basis,
                              double threshold, int order, int count, int n) {
  // The threshold is used nowhere else in this function, so it acts on the point loop through what
  // this call leaves in basis. It has to come before the first near-atom search; the same holds
  // for the other passes below.
  bfg_shell_cutoff_radii(basis, threshold);
  const int m = order == 0 ? 1 : 4, L = m;
  // Length of one packed triangular matrix, 55 for 10 functions. The cast comes before the product
  // because nf * (nf + 1) exceeds 32 bits from roughly 46000 functions on.
  const i64 P = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  PointSpace s = take_space(basis, m);
  for (int i = 0; i < count; ++i) {
    const int nf = point_values(s, basis, points + 3 * static_cast<i64>(i), order);
    double* b = base_out + static_cast<i64>(L) * i;
    // Cleared before the count is tested, so a point outside the reach of the basis reports zero
    // rather than leftover memory.
    std::fill(b, b + L, 0.0);
    double out[4];
    if (nf > 0) {
      density_point(out, base, s, order, m, nf);
      std::copy(out, out + L, b);
    }
    for (int j = 0; j < n; ++j) {
      double* q = perturbed_out + static_cast<i64>(L) * (static_cast<i64>(i) * n + j);
      std::fill(q, q + L, 0.0);
      if (nf == 0) continue;
      density_point(out, perturbed + j * P, s, order, m, nf);
      std::copy(out, out + L, q);
    }
  }
  mem(s.block, 0, -1);
}

void grid_c6_potential_matrix(double* matrix, const double* potentials, const double* weights,
                              const double* points, basis_rec* basis, int order, double threshold,
                              int count) {
  // The single-matrix case of the routine below. With n = 1 the potentials are simply consecutive
  // per point.
  grid_c6_potential_matrices(matrix, potentials, weights, points, basis, order, threshold, count,
                             1);
}

// Integrates n potentials into n consecutive packed matrices, evaluating the basis once per point.
// The potentials are laid out like the perturbed densities above: point, then matrix, then
// component. The matrices are not cleared here, so the caller must initialise them.
void grid_c6_potential_matrices(double* matrices, const double* potentials,
                                const double* weights, const double* points, basis_rec* basis,
                                int order, double threshold, int count, int n) {
  bfg_shell_cutoff_radii(basis, threshold);
  const int m = order == 0 ? 1 : 4;
  const i64 P = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  PointSpace s = take_space(basis, m);
  for (int i = 0; i < count; ++i) {
    // Tested before the basis evaluation, so a point of zero weight costs nothing.
    if (weights[i] == 0.0) continue;
    const int nf = point_values(s, basis, points + 3 * static_cast<i64>(i), order);
    if (nf == 0) continue;
    for (int j = 0; j < n; ++j)
      matrix_point(weights[i], matrices + j * P,
                   potentials + static_cast<i64>(m) * (static_cast<i64>(i) * n + j), s, order, m,
                   nf);
  }
  mem(s.block, 0, -1);
}

// Evaluates an expansion that is linear in the basis functions, with one coefficient per function
// instead of a density matrix. Values alone are needed, hence order 0 and one number per function.
void grid_fit_values_on_points(double* values_out, const double* coefficients,
                               const double* points, basis_rec* basis, int count,
                               double threshold) {
  bfg_shell_cutoff_radii(basis, threshold);
  PointSpace s = take_space(basis, 1);
  for (int i = 0; i < count; ++i) {
    const int nf = point_values(s, basis, points + 3 * static_cast<i64>(i), 0);
    // The zero start gives a point without nearby functions the value 0; values_out is assigned
    // for each point, not added to.
    double out[4] = {0.0, 0.0, 0.0, 0.0};
    if (nf > 0) grid_fit_density_point(out, coefficients, s.values, s.idx, 1, nf, 0);
    values_out[i] = out[0];
  }
  mem(s.block, 0, -1);
}

void grid_fit_project_points(double* vector_out, const double* values,
                             const double* point_weights, const double* points, basis_rec* basis,
                             int count, double threshold) {
  bfg_shell_cutoff_radii(basis, threshold);
  // Unlike the matrix passes, which add to their target, this projection clears its result first.
  // A caller that splits the points into batches has to sum the partial vectors itself.
  std::fill(vector_out, vector_out + basis->nf, 0.0);
  PointSpace s = take_space(basis, 1);
  for (int i = 0; i < count; ++i) {
    const int nf = point_values(s, basis, points + 3 * static_cast<i64>(i), 0);
    if (nf > 0)
      grid_fit_potential_accumulate(values + i, point_weights[i], vector_out, s.values,
                                    s.idx, 1, nf, 0);
  }
  mem(s.block, 0, -1);
}

// Multiplies count vectors by the same symmetric 4x4 matrix, stored as ten numbers in the order
// 00, 01, 02, 03, 11, 12, 22, 13, 23, 33. An input (0, 0, 1, 0) thus returns (c[2], c[5], c[6],
// c[8]). Vectors are 8 doubles apart, and slots 4 to 7 of the output are left untouched.
void grid_c6_kernel_apply(double* out, const double* in, const double* c, int gradient_flag,
                          int count) {
  for (int b = 0; b < count; ++b, out += 8, in += 8) {
    // Without gradients just the density element acts, and out[1] to out[3] keep their old
    // contents.
    if (gradient_flag == 0) {
      out[0] = c[0] * in[0];
      continue;
    }
    // out must not overlap in here: in[0] is still needed by the three rows below after out[0] has
    // been written.
    out[0] = c[0] * in[0] + c[1] * in[1] + c[2] * in[2] + c[3] * in[3];
    out[1] = c[1] * in[0] + c[4] * in[1] + c[5] * in[2] + c[7] * in[3];
    out[2] = c[2] * in[0] + c[5] * in[1] + c[6] * in[2] + c[8] * in[3];
    out[3] = c[3] * in[0] + c[7] * in[1] + c[8] * in[2] + c[9] * in[3];
  }
}

// Adds the part of the nuclear gradient that comes from basis functions moving with their atoms.
// Density derivatives are formed for the near atoms in compact numbering, contracted with the
// potential, completed for the owner and then scattered to molecular numbering.
void grid_c6_gradient_basis(double* gradient, const double* weights, const double* potentials,
                            const int* owners, const double* points, const double* density,
                            basis_rec* basis, double threshold, int count) {
  bfg_shell_cutoff_radii(basis, threshold);
  // One value, three first and six second derivatives per function; the second ones arise because
  // the density gradient is itself differentiated with respect to the nuclei.
  constexpr int m = 10;
  PointSpace s = take_space(basis, m);
  for (int i = 0; i < count; ++i) {
    if (weights[i] == 0.0) continue;
    const double* p = points + 3 * static_cast<i64>(i);
    int o = 0;
    const int K = grid_atoms_near_point(s.list, &o, basis->coords, basis->atom_radius2, p,
                                        owners[i], basis->natom);
    if (K <= 1) continue;  // one atom: every term is balanced by the owner's
    const int nf = bfg_basis_values_d2(basis, p, s.list, s.values, s.idx, s.off);
    double q[4];
    // Eight slots per atom and direction, of which the first four (density and its gradient) are
    // read below. Clearing 24 * K covers the near atoms of this point and also leaves zeros when
    // no function contributes.
    std::fill(s.rows, s.rows + 24 * K, 0.0);
    if (nf > 0) grid_density_d1_gga(q, s.rows, density, s.values, s.idx, s.off, m, nf, K);
    const double* v = potentials + 4 * static_cast<i64>(i);
    for (int t = 0; t < 3 * K; ++t) {
      const double* r = s.rows + 8 * t;
      s.Q[t] = v[0] * r[0] + v[1] * r[1] + v[2] * r[2] + v[3] * r[3];
    }
    // The owner's entry follows from the other atoms by translational invariance, because the grid
    // point moves with its owner. o is the owner's position in the near list, not its atom number,
    // and this must precede the scatter.
    grid_grad_translational_fill(s.Q, 1, o, K);
    grid_grad_scatter(gradient, s.list, s.Q, K, weights[i]);
  }
  mem(s.block, 0, -1);
}

// Adds the gradient of the quadrature weights, contracted with one factor e per point. The grid
// walk decides which points exist; first and count select a window of its numbering, and e is
// indexed from the start of that window.
void grid_c6_gradient_weights(double* gradient, const double* e, basis_rec* basis,
                              const grid_rec* grid, int set, long long first, long long count) {
  const int sp = grid_point_set(set);
  const int natom = basis->natom, type = grid->type;
  bfg_shell_cutoff_radii(basis, grid->cutoff[sp]);
  PointSpace s = take_space(basis, 4);
  double power = 0.0;
  // Only this partition needs exponents. They are adjusted in place in s.exps, and power comes
  // back from the same call.
  if (type < 0) {
    bfg_shell_min_exponents(s.exps, basis);
    grid_partition_exponents(grid->accuracy[sp], s.exps, s.exps, &power, grid->natom);
  }
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, basis->coords, basis->atom_radius2, sp);
  while (grid_walk_next(&walk)) {
    // Intersects the batch with the window. For first = 100, count = 50 and a batch of 40 points
    // at offset 80, k runs from 20 to 39 and reads e[0] to e[19]. A batch outside the window gives
    // hi <= lo and an empty loop.
    const long long lo = std::max<long long>(first - walk.offset, 0);
    const long long hi = std::min<long long>(first + count - walk.offset, walk.npoints);
    for (long long k = lo; k < hi; ++k) {
      const double ei = e[walk.offset + k - first];
      if (ei == 0.0) continue;
      const double* p = walk.xyz + 3 * k;
      const int K = walk.nnear, o = walk.own;
      // A local copy, because the weight routines receive its address.
      double w = walk.w[k];
      if (type < 0) {
        bfg_partition_weight_grad(&w, s.Q, nullptr, s.exps, p, walk.coords, power, walk.near, o,
                                  K, 1);
        grid_grad_translational_fill(s.Q, 1, o, K);
        grid_grad_scatter(gradient, walk.near, s.Q, K, ei);
      } else if (type == 0) {
        // The density-based weights are differentiated through basis values and first derivatives,
        // which is why the workspace was taken with four numbers per function.
        bfg_basis_values_d1(basis, p, walk.near, s.values, s.idx, s.off);
        grid_density_weight_d1(&w, s.Q, basis->sets, s.values, walk.near, s.off, s.idx,
                               basis->atom_first, 4, o, K);
        grid_grad_translational_fill(s.Q, 1, o, K);
        grid_grad_scatter(gradient, walk.near, s.Q, K, ei);
      } else {
        // Here the routine differentiates the bare partition function over all atoms, so the owner
        // is given by its atom number and no near list is involved. The remaining factor w of the
        // weight is applied in the final addition, whereas the other two branches scale by ei
        // alone.
        double P = 0.0;
        grid_partition_weight_d1(&P, nullptr, s.Q, p, walk.coords, type, walk.atom, natom);
        grid_grad_translational_fill(s.Q, 1, walk.atom, natom);
        vec_axpy(gradient, s.Q, 3 * static_cast<i64>(natom), ei * w);
      }
    }
  }
  grid_walk_end(&walk);
  mem(s.block, 0, -1);
}

// Final weight of the walk's point k and its gradient over the near atoms
// (W, 3 K; owner by invariance) or, for the B4 partition, over all atoms
// (3 natom); returns whether the gradient is over all atoms.
namespace {
// Same three cases as in grid_c6_gradient_weights, but returning the weight and its gradient
// uncontracted. W needs 3 * natom entries in either case; the result tells the caller whether they
// are in molecular or near-list numbering.
bool weight_gradient(double* w, double* W, PointSpace& s, basis_rec* basis, const grid_rec* grid,
                     const grid_walk_rec& walk, int k, double power) {
  const double* p = walk.xyz + 3 * k;
  const int K = walk.nnear, o = walk.own, type = grid->type;
  *w = walk.w[k];
  if (type < 0) {
    bfg_partition_weight_grad(w, W, nullptr, s.exps, p, walk.coords, power, walk.near, o, K, 1);
    grid_grad_translational_fill(W, 1, o, K);
    return false;
  }
  if (type == 0) {
    bfg_basis_values_d1(basis, p, walk.near, s.values, s.idx, s.off);
    grid_density_weight_d1(w, W, basis->sets, s.values, walk.near, s.off, s.idx,
                           basis->atom_first, 4, o, K);
    grid_grad_translational_fill(W, 1, o, K);
    return false;
  }
  double P = 0.0;
  grid_partition_weight_d1(&P, nullptr, W, p, walk.coords, type, walk.atom, basis->natom);
  // Scaled before w takes up P, since the gradient is the partition-free weight times dP. With w =
  // 0.5, P = 0.8 and dP = 0.1 this gives 0.05 and a final weight of 0.4; swapping the two steps
  // would give 0.04.
  vec_scale(W, 3 * static_cast<i64>(basis->natom), *w);
  *w *= P;
  grid_grad_translational_fill(W, 1, walk.atom, basis->natom);
  return true;
}
} // namespace

// Tabulates weight, weight gradient, position and owner for a window of the grid walk. The
// gradient rows have 3 * natom entries per point, so the storage grows with points times atoms.
void grid_c6_point_weights_d1(double* weights_out, double* weight_grads_out, double* coords_out,
                              int* owners_out, basis_rec* basis, const grid_rec* grid, int set,
                              long long first, long long count) {
  const int sp = grid_point_set(set);
  const i64 M = 3 * static_cast<i64>(basis->natom);
  bfg_shell_cutoff_radii(basis, grid->cutoff[sp]);
  PointSpace s = take_space(basis, 4);
  double power = 0.0;
  if (grid->type < 0) {
    bfg_shell_min_exponents(s.exps, basis);
    grid_partition_exponents(grid->accuracy[sp], s.exps, s.exps, &power, grid->natom);
  }
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, basis->coords, basis->atom_radius2, sp);
  while (grid_walk_next(&walk)) {
    const long long lo = std::max<long long>(first - walk.offset, 0);
    const long long hi = std::min<long long>(first + count - walk.offset, walk.npoints);
    for (long long k = lo; k < hi; ++k) {
      // Output index relative to the window, so the walk's point number first lands in row 0.
      const i64 i = walk.offset + k - first;
      double* row = weight_grads_out + M * i;
      // The scatter below reaches near atoms alone; the cleared row supplies the zeros for the
      // others.
      std::fill(row, row + M, 0.0);
      double w = 0.0;
      if (weight_gradient(&w, s.Q, s, basis, grid, walk, static_cast<int>(k), power))
        std::copy(s.Q, s.Q + M, row);
      else
        grid_grad_scatter(row, walk.near, s.Q, walk.nnear, 1.0);
      weights_out[i] = w;
      std::copy(walk.xyz + 3 * k, walk.xyz + 3 * k + 3, coords_out + 3 * i);
      // The molecular atom number, not the position in the near list; this is also the form in
      // which the near-atom search takes an owner.
      owners_out[i] = walk.atom;
    }
  }
  grid_walk_end(&walk);
  mem(s.block, 0, -1);
}

// Gives the density and its gradient at each point together with their derivatives with respect to
// all nuclei, 12 * natom numbers per point ordered by atom, direction and component. Atoms that
// are not near keep zeros.
void grid_density_d1_on_points(double* values_out, double* derivs_out, const double* points,
                               const int* owners, const double* density, basis_rec* basis,
                               double threshold, int count) {
  bfg_shell_cutoff_radii(basis, threshold);
  constexpr int m = 10;
  const i64 M4 = 12 * static_cast<i64>(basis->natom);
  PointSpace s = take_space(basis, m);
  for (int i = 0; i < count; ++i) {
    const double* p = points + 3 * static_cast<i64>(i);
    double* q = values_out + 4 * static_cast<i64>(i);
    double* d = derivs_out + M4 * i;
    std::fill(q, q + 4, 0.0);
    std::fill(d, d + M4, 0.0);
    int o = 0;
    const int K = grid_atoms_near_point(s.list, &o, basis->coords, basis->atom_radius2, p,
                                        owners[i], basis->natom);
    const int nf = bfg_basis_values_d2(basis, p, s.list, s.values, s.idx, s.off);
    if (nf == 0) continue;
    std::fill(s.rows, s.rows + 24 * K, 0.0);
    grid_density_d1_gga(q, s.rows, density, s.values, s.idx, s.off, m, nf, K);
    // The four components are interleaved with stride 8, so the owner's row is completed one
    // component at a time. This must come before the copy, or the owner's derivatives would lack
    // the motion of the point.
    for (int slot = 0; slot < 4; ++slot)
      grid_grad_translational_fill(s.rows + slot, 8, o, K);
    // Moves from near-list to molecular numbering and from 8 to 4 slots. Near atom 1 with list[1]
    // = 5, direction 1, component 2 goes from rows[34] to d[66].
    for (int a = 0; a < K; ++a)
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k)
          d[12 * s.list[a] + 4 * c + k] = s.rows[8 * (3 * a + c) + k];
  }
  mem(s.block, 0, -1);
}

// Adds the nuclear derivatives of the potential matrix, one packed matrix per coordinate, by the
// product rule: the first call covers moving basis functions at fixed w and v, the loop covers the
// change of w * v at fixed functions.
void grid_c6_potential_d1(double* matrices, const double* dv, const double* weight_grads,
                          const double* potentials, const double* weights, const double* points,
                          double threshold, const int* owners, basis_rec* basis, int count) {
  bfg_shell_cutoff_radii(basis, threshold);
  constexpr int m = 10;
  const int natom = basis->natom;
  const i64 M = 3 * static_cast<i64>(natom);
  const i64 P = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  PointSpace s = take_space(basis, m);
  for (int i = 0; i < count; ++i) {
    const double* p = points + 3 * static_cast<i64>(i);
    int o = 0;
    const int K = grid_atoms_near_point(s.list, &o, basis->coords, basis->atom_radius2, p,
                                        owners[i], natom);
    const int nf = bfg_basis_values_d2(basis, p, s.list, s.values, s.idx, s.off);
    if (nf == 0) continue;
    const double w = weights[i];
    const double* v = potentials + 4 * static_cast<i64>(i);
    // A zero weight removes just the basis-function term. The point is not skipped as a whole,
    // because its weight derivative can still be nonzero.
    if (w != 0.0) {
      const double v5[5] = {v[0], v[1], v[2], v[3], 0.0};
      grid_vxc_matrix_d1_gga_point(w, matrices, v5, s.values, s.idx, s.off, s.list, basis->nf, m,
                                   nf, o, K);
    }
    const double* dw = weight_grads + M * i;
    for (i64 k = 0; k < M; ++k) {
      const double* d = dv + 4 * (M * i + k);
      // The derivative of w * v, so the call below passes a weight of 1. With w = 0.5, d = 2, dw =
      // 0.1 and v = 3 a component becomes 1.0 + 0.3 = 1.3.
      const double t[5] = {w * d[0] + dw[k] * v[0], w * d[1] + dw[k] * v[1],
                           w * d[2] + dw[k] * v[2], w * d[3] + dw[k] * v[3], 0.0};
      // Coordinates that change neither weight nor potential here are skipped, saving a matrix
      // update.
      if (t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0 && t[3] == 0.0) continue;
      grid_vxc_matrix_gga_point(1.0, matrices + k * P, t, s.values, s.idx, m, nf);
    }
  }
  mem(s.block, 0, -1);
}

// Adds the second-derivative terms that are local to each grid point. Weight derivatives (W1, W2)
// and energy-side derivatives (E1, E2) are built separately, each completed for the owner, and
// combined in the final product scatter.
void grid_c6_hessian_terms(double* H, const double* v, const double* S, const double* t,
                           const double* e, const double* density, basis_rec* basis,
                           const grid_rec* grid) {
  const int type = grid->type, natom = basis->natom;
  // One value plus 3 first, 6 second and 10 third derivatives per function; second nuclear
  // derivatives of a density gradient need the third ones.
  constexpr int ncomp = 20;
  const i64 nbf = basis->nf, N3 = 3 * static_cast<i64>(natom), m2 = N3 * N3;
  const i64 hp = N3 * (N3 + 1) / 2;
  std::vector<double> exps(natom + 1), values(ncomp * (nbf + 1)), W1(N3), W2(m2), Wp(hp + 1),
      E1(N3), E2(m2), A1(8 * N3), A2(8 * m2);
  std::vector<int> functions(nbf + 1), offsets(natom + 2);
  double power = 0.0;
  bfg_shell_cutoff_radii(basis, grid->cutoff[0]);
  if (type < 0) {
    bfg_shell_min_exponents(exps.data(), basis);
    grid_partition_exponents(grid->accuracy[0], exps.data(), exps.data(), &power, natom);
  }
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, basis->coords, basis->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      // The index is the walk's full point number even though k advances by walk.stride, so v, S,
      // t and e must cover the whole grid without compaction.
      const i64 g = walk.offset + k;
      const double* vg = v + 4 * g;
      const double eg = e[g];
      if (vg[0] == 0.0 && vg[1] == 0.0 && vg[2] == 0.0 && vg[3] == 0.0 && eg == 0.0) continue;
      const double* p = walk.xyz + 3 * k;
      const int n = walk.nnear, o = walk.own;
      const int nf = bfg_basis_values_d3(basis, p, walk.near, values.data(), functions.data(),
                                         offsets.data());
      double wt = walk.w[k];
      if (type < 0) {
        bfg_partition_weight_grad(&wt, W1.data(), W2.data(), exps.data(), p, walk.coords, power,
                                  walk.near, o, n, 2);
      } else if (type == 0) {
        grid_density_weight_d2(&wt, W1.data(), W2.data(), basis->sets, values.data(), walk.near,
                               offsets.data(), functions.data(), basis->atom_first, ncomp, o, n);
      } else {
        double P = 0.0;
        grid_partition_weight_d2(&P, W1.data(), Wp.data(), p, walk.coords, type, walk.atom,
                                 natom);
        // Both derivatives take the partition-free weight, so this loop must finish before wt is
        // multiplied by P. The packed triangle is spread into the lower half of a square: element
        // (3, 1) comes from Wp[7].
        for (i64 I = 0; I < N3; ++I) {
          W1[I] *= wt;
          for (i64 J = 0; J <= I; ++J) W2[N3 * I + J] = wt * Wp[I * (I + 1) / 2 + J];
        }
        wt *= P;
      }
      // Weight derivatives span all atoms for type > 0 and the near atoms otherwise, which changes
      // both the owner's index and the length. The density derivatives further down use o and n in
      // either case.
      const int owner = type > 0 ? walk.atom : o, count = type > 0 ? natom : n;
      grid_grad_translational_fill(W1.data(), 1, owner, count);
      grid_hess_translational_fill(W2.data(), 1, owner, count);

      double q[4] = {0.0, 0.0, 0.0, 0.0};
      // Cleared to the extent of the near atoms, not the full arrays. With no functions at the
      // point they stay zero, and the weight terms are still processed.
      std::fill(A1.begin(), A1.begin() + 8 * 3 * n, 0.0);
      std::fill(A2.begin(), A2.begin() + 8 * 9 * static_cast<i64>(n) * n, 0.0);
      if (nf > 0)
        grid_density_d2_gga(q, A1.data(), A2.data(), density, values.data(), functions.data(),
                            offsets.data(), ncomp, nf, n);
      // E2 = v . q'' + q'^T S q'; E1 = (v + w t) . q'.
      grid_chain_rule_d2(E1.data(), E2.data(), A1.data(), A2.data(), vg, S + 10 * g, 3 * n, 1);
      // Uses wt as the final weight, so it has to stay below the partition step, and above the
      // owner fill so that the owner's entries include the t term.
      const double* tg = t + 4 * g;
      for (int a = 0; a < 3 * n; ++a) {
        const double* r = A1.data() + 8 * a;
        E1[a] += wt * (tg[0] * r[0] + tg[1] * r[1] + tg[2] * r[2] + tg[3] * r[3]);
      }
      grid_grad_translational_fill(E1.data(), 1, o, n);
      grid_hess_translational_fill(E2.data(), 1, o, n);
      // For type > 0 the weight arrays are in molecular numbering while E1 and E2 follow the near
      // list, so that variant also needs natom. Otherwise both sides share the near list.
      if (type > 0)
        grid_hess_product_scatter_full(wt, eg, H, walk.near, W2.data(), E2.data(), W1.data(),
                                       E1.data(), n, natom);
      else
        grid_hess_product_scatter(wt, eg, H, walk.near, W2.data(), E2.data(), W1.data(),
                                  E1.data(), n);
    }
  grid_walk_end(&walk);
}

} // namespace talvero
