#include "selfcheck/grid_two_centre_checks.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/dispersion/c6_grid.hpp"
#include "dft/grids/near_atoms.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/hermite/boys.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kQuadValueThreshold = 5.421010862427522e-20;  // 2^-64
constexpr double kErfPrefactor = 1.1283791670955126;

// The fit-function values of every grid point, point after point: the
// functions of point l are idx[off[l] .. off[l+1]-1] (ascending) with their
// values in val at the same positions. Taken from the memory stack.
struct QuadPointValues {
  void* block = nullptr;
  i64* off = nullptr;
  int* idx = nullptr;
  double* val = nullptr;
};

// Ascending function numbers, their values kept in step.
void quad_sort_by_function(int* idx, double* val, int n) {
  if (std::is_sorted(idx, idx + n)) return;
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [idx](int a, int b) { return idx[a] < idx[b]; });
  std::vector<int> i2(order.size());
  std::vector<double> v2(order.size());
  for (int j = 0; j < n; ++j) {
    i2[j] = idx[order[j]];
    v2[j] = val[order[j]];
  }
  std::copy(i2.begin(), i2.end(), idx);
  std::copy(v2.begin(), v2.end(), val);
}

// Values of the functions of the atoms whose cut-off sphere holds each
// point (cut-off radii for the value threshold). Room is sized by the
// function counts of the near atoms, then filled.
QuadPointValues quad_point_values(basis_rec* fit, const double* points, int Nw) {
  bfg_shell_cutoff_radii(fit, kQuadValueThreshold);
  const int natom = fit->natom;
  QuadPointValues p;
  std::vector<int> list(static_cast<std::size_t>(natom) + 1);
  std::vector<i64> room(static_cast<std::size_t>(Nw) + 1, 0);
  for (int l = 0; l < Nw; ++l) {
    const int K = grid_atoms_near_point(list.data(), nullptr, fit->coords, fit->atom_radius2,
                                        points + 3 * static_cast<i64>(l), -1, natom);
    i64 n = 0;
    for (int j = 0; j < K; ++j) n += fit->sets[list[j]]->nf;
    room[l + 1] = room[l] + n;
  }
  const i64 total = room[Nw];
  const i64 bytes = 8 * (static_cast<i64>(Nw) + 1) + 8 * total + 4 * total + 64;
  p.block = mem(nullptr, bytes, 1);
  p.off = static_cast<i64*>(p.block);
  p.val = reinterpret_cast<double*>(p.off + Nw + 1);
  p.idx = reinterpret_cast<int*>(p.val + total);
  std::vector<int> offsets(static_cast<std::size_t>(natom) + 1);
  i64 at = 0;
  for (int l = 0; l < Nw; ++l) {
    p.off[l] = at;
    const double* r = points + 3 * static_cast<i64>(l);
    const int K = grid_atoms_near_point(list.data(), nullptr, fit->coords, fit->atom_radius2, r,
                                        -1, natom);
    if (K > 0) {
      const int n = bfg_basis_values(fit, r, list.data(), p.val + at, p.idx + at, offsets.data());
      quad_sort_by_function(p.idx + at, p.val + at, n);
      at += n;
    }
  }
  p.off[Nw] = at;
  return p;
}

// The kernel of the mode at squared distance s.
inline double quad_kernel(int mode, double s, double a, double sqrt_a, const double* tab) {
  if (mode == 1) {
    const double m = 1.0 / (s + a);
    return m * m * m;
  }
  double K = 0.0;
  gint_boys_taylor(&K, 0, s, a, sqrt_a, kErfPrefactor, tab);
  return K;
}

// Outer points per block of the quadrature.
constexpr int kQuadBlock = 8;

// Y[idx_e kQuadBlock + j] += b_j val_e for the n values of one inner point.
void quad_add_point(double* Y, const double* b, const int* idx, const double* val, i64 n) {
  for (i64 e = 0; e < n; ++e) {
    double* row = Y + static_cast<i64>(idx[e]) * kQuadBlock;
    const double x = val[e];
    for (int j = 0; j < kQuadBlock; ++j) row[j] += b[j] * x;
  }
}

// Master: "max = " and the difference matrix M - U (left in M).
void quad_print_difference(double* M, const double* U, i64 P, int N) {
  double big = 0.0;
  for (i64 q = 0; q < P; ++q) {
    M[q] -= U[q];
    big = std::max(big, std::fabs(M[q]));
  }
  std::printf("max = %17.15lf\n", big);
  out_print_matrix(M, N, 0, 0);
}

} // namespace

void test_packed_outer_accumulate(double* M, const double* y, const double* x, const int* idx_y,
                                  const int* idx_x, int count_y, double factor, int n) {
  for (int i = 0; i < n; ++i) {
    const i64 row = idx_x[i];
    double* Mrow = M + row * (row + 1) / 2;
    const double fx = factor * x[i];
    for (int j = 0; j < count_y && idx_y[j] <= row; ++j) Mrow[idx_y[j]] += fx * y[j];
  }
}

void test_grid_two_centre_quadrature(double* M, const double* points, const double* weights,
                                     basis_rec* fit, int mode, int Nw, double a) {
  const int N = fit->nf;
  const i64 P = static_cast<i64>(N) * (N + 1) / 2;
  const bool master = run_state.master;
  // The other processes keep their own matrix, points and weights.
  void* own = master ? nullptr : mem(nullptr, 8 * (P + 4 * static_cast<i64>(Nw) + 1), 1);
  double* Mp = master ? M : static_cast<double*>(own);
  double* xyz = master ? const_cast<double*>(points) : Mp + P;
  double* w = master ? const_cast<double*>(weights) : xyz + 3 * static_cast<i64>(Nw);
  message_long(xyz, 3 * static_cast<i64>(Nw), MSG_DOUBLE, 0, 'b');
  message_long(w, Nw, MSG_DOUBLE, 0, 'b');
  std::fill(Mp, Mp + P, 0.0);

  const QuadPointValues v = quad_point_values(fit, xyz, Nw);
  // Own outer points are taken kQuadBlock at a time: the values of each
  // inner point are read once for the block, and the sums y_k of the block
  // sit side by side (Y[P kQuadBlock + j] for point j of the block).
  double* Y = mem_take_doubles(static_cast<i64>(std::max(N, 1)) * kQuadBlock);
  double* y = mem_take_doubles(std::max(N, 1));
  int* all = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(std::max(N, 1)), 1));
  std::iota(all, all + N, 0);
  const double* tab = gint_boys_taylor_table();
  const double sqrt_a = std::sqrt(a);
  const int nproc = run_state.nproc;
  for (int k0 = run_state.rank; k0 < Nw; k0 += kQuadBlock * nproc) {
    int ks[kQuadBlock];
    int nb = 0;
    for (int k = k0; k < Nw && nb < kQuadBlock; k += nproc) ks[nb++] = k;
    std::fill(Y, Y + static_cast<i64>(N) * kQuadBlock, 0.0);
    // y_k = sum over l <= k of B_kl chi(r_l), the self pair halved.
    for (int l = 0; l <= ks[nb - 1]; ++l) {
      const i64 l0 = v.off[l], l1 = v.off[l + 1];
      if (l0 == l1 || w[l] == 0.0) continue;
      const double* rl = xyz + 3 * static_cast<i64>(l);
      double b[kQuadBlock] = {};
      for (int j = 0; j < nb; ++j) {
        const int k = ks[j];
        if (l > k) continue;
        const double* rk = xyz + 3 * static_cast<i64>(k);
        const double dx = rk[0] - rl[0], dy = rk[1] - rl[1], dz = rk[2] - rl[2];
        const double d2 = (dx * dx + dy * dy) + dz * dz;
        b[j] = w[l] * w[k] * quad_kernel(mode, d2, a, sqrt_a, tab);
        if (l == k) b[j] *= 0.5;
      }
      quad_add_point(Y, b, v.idx + l0, v.val + l0, l1 - l0);
    }
    // M += chi(r_k) y_k^T + y_k chi(r_k)^T, lower triangle.
    for (int j = 0; j < nb; ++j) {
      const int k = ks[j];
      const i64 a0 = v.off[k], nk = v.off[k + 1] - a0;
      if (nk == 0) continue;
      for (int P = 0; P < N; ++P) y[P] = Y[static_cast<i64>(P) * kQuadBlock + j];
      const int n = static_cast<int>(nk);
      test_packed_outer_accumulate(Mp, y, v.val + a0, all, v.idx + a0, N, 1.0, n);
      test_packed_outer_accumulate(Mp, v.val + a0, y, v.idx + a0, all, n, 1.0, N);
    }
  }
  mem(v.block, 0, -1);
  message_long(Mp, P, MSG_DOUBLE, 0, '+');
  if (own) mem(own, 0, -1);
}

void test_v6_grid_two_centre(record_name<molecule_rec> molecule, record_name<basis_rec> fit_basis,
                             record_name<grid_rec> grid, record_name<double> weights, int mode,
                             double a) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  grid_rec* g = mol_load_grid(1, grid);
  const int N = fit->nf, Nw = g->npoints[0];
  const i64 P = static_cast<i64>(N) * (N + 1) / 2;
  const bool master = run_state.master;
  if (master) {
    std::printf("\n\n V6(%d): a = %12.8lf N = %d  Nw = %d\n", mode, a, N, Nw);
    std::fflush(stdout);
  }
  if (Nw > TEST_GRID_PAIR_MAX_POINTS) {
    if (master)
      std::printf("\n the grid quadrature of the two-centre matrices visits Nw^2/2 = %.3e point"
                  " pairs;\n it takes at most %d grid points (this grid has %d): give a coarser"
                  " grid ($grid accuracy)\n",
                  0.5 * static_cast<double>(Nw) * Nw, TEST_GRID_PAIR_MAX_POINTS, Nw);
    run_stop_all();
  }
  double* block = mem_take_doubles_master(2 * P + 4 * static_cast<i64>(Nw) + 1);
  double* M = block;
  double* U = master ? M + P : nullptr;
  double* points = master ? U + P : nullptr;
  double* w = master ? points + 3 * static_cast<i64>(Nw) : nullptr;
  if (master) {
    grid_c6_points(points, mol, g, 1);
    rec_read_as(weights, w, Nw);
  }
  if (mode == 0) {
    int2e_aux_coulomb_metric(U, fit, -1, 0.0);
    int2e_aux_coulomb_metric(M, fit, -1, a);
    if (master)
      for (i64 q = 0; q < P; ++q) U[q] -= M[q];
  } else {
    int2e_aux_coulomb_metric(U, fit, 2, a);
    if (master) vec_scale(U, P, 0.5 / (a * a * a));
  }
  if (master) {
    std::printf("U:\n");
    out_print_matrix(U, N, 0, 0);
  }
  test_grid_two_centre_quadrature(M, points, w, fit, mode, Nw, a);
  if (master) {
    std::printf("V:\n");
    out_print_matrix(M, N, 0, 0);
    quad_print_difference(M, U, P, N);
    std::fflush(stdout);
  }
  mem_give_master(block);
  mem(mol, 0, -1);
}

} // namespace talvero
