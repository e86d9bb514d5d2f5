// Density-matrix grid loops on butane with a double-zeta-plus-polarisation
// orbital basis (C 3s 2p 1d, H 2s 1p; 74 functions) and 40 radial shells of
// 194 points per atom: the XC energy and potential matrices (PBE, closed
// shell) and the weighted products of the basis functions over the points
// (point-set overlap), each against the point-by-point reference loop (the
// point kernels on one point at a time) measured in the same run.
// Run: build/bench/xc_matrices_bench
#include "bench_support.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/point_kernels.hpp"
#include "dft/basis_values/point_set_basis.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace talvero;

namespace {

// One contracted shell: its angular momentum and primitive exponents. The number of exponents sets
// the contraction length.
struct Shell {
  int L;
  std::vector<double> exps;
};

shell_set_rec* make_set(const std::vector<Shell>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].L;
    in[k].n = static_cast<int>(shells[k].exps.size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = shells[k].exps[p];
      // Coefficients simply rise by 0.1 from 0.3, so three primitives get 0.3, 0.4 and 0.5. They
      // are not a published contraction, which does not matter here because both sides of each
      // comparison use the same basis.
      in[k].coef[0][p] = 0.3 + 0.1 * p;
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

// The point-by-point reference: basis values of one point, density, the
// functional, the matrix contribution.
void reference_loop(double* ex, double* F, const double* D, basis_rec* basis, const grid_rec* grid,
                    const double* W, const functional_rec& f) {
  const int nbf = basis->nf;
  // F is a packed lower triangle, nbf * (nbf + 1) / 2 elements, 6 for three functions. It is
  // cleared here because the point kernel adds to it, so repeated timed calls do not pile up.
  std::fill(F, F + static_cast<std::size_t>(nbf) * (nbf + 1) / 2, 0.0);
  // Four numbers per function: its value and three first derivatives, which a gradient functional
  // needs.
  std::vector<double> chi(4 * nbf);
  std::vector<int> idx(nbf), off(grid->natom + 1);
  bfg_shell_cutoff_radii(basis, grid->cutoff[0]);
  double e = 0.0;
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, basis->coords, basis->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k) {
      // W already contains the partition weight, so walk.w is not applied again here.
      const double w = W[walk.offset + k];
      const int n = bfg_basis_values_d1(basis, walk.xyz + 3 * k, walk.near, chi.data(),
                                        idx.data(), off.data());
      // n is how many functions are kept at this point, with idx naming them. With none left the
      // point adds nothing to the energy or the matrix.
      if (n == 0) continue;
      double r[4], v[4], vb[4], x, c;
      grid_density_grad_point(r, D, chi.data(), idx.data(), 4, n);
      // Closed shell: the same density goes in for both spins, so the potentials come out equal
      // and only v is used afterwards; vb just receives the second one.
      xc_functional_eval(&x, &c, v, vb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, r, r, &f, 1);
      e += w * (x + c);
      grid_vxc_matrix_gga_point(w, F, v, chi.data(), idx.data(), 4, n);
    }
  grid_walk_end(&walk);
  *ex = e;
}

// Builds the sum over points of w * chi_i * chi_j as a packed triangle, by reusing the kernel for
// the potential matrix.
void reference_overlap(double* A, const double* xyz, const double* w, basis_rec* basis, int m) {
  const int nbf = basis->nf;
  std::fill(A, A + static_cast<std::size_t>(nbf) * (nbf + 1) / 2, 0.0);
  std::vector<double> chi(nbf);
  std::vector<int> idx(nbf), off(basis->natom + 1), all(basis->natom + 1);
  // List of near atoms that names every atom and ends with -1, so no atom is left out on account
  // of its distance from the point.
  for (int a = 0; a < basis->natom; ++a) all[a] = a;
  all[basis->natom] = -1;
  // A potential of exactly 1 reduces the matrix kernel to the plain weighted product of basis
  // functions.
  const double one = 1.0;
  for (int i = 0; i < m; ++i) {
    const int n = bfg_basis_values(basis, xyz + 3 * i, all.data(), chi.data(), idx.data(),
                                   off.data());
    grid_vxc_matrix_point(w[i], A, &one, chi.data(), idx.data(), 1, n);
  }
}

// Largest absolute difference between elements. b must be at least as long as a; empty input gives
// 0.
double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  const shell_set_rec* const sets[2] = {
      make_set({{0, {6665.0, 1000.0, 228.0, 64.71, 21.06, 7.495}},
                {0, {2.797, 0.5215}},
                {0, {0.1596}},
                {1, {9.439, 2.002, 0.5456}},
                {1, {0.1517}},
                {2, {0.55}}}),
      make_set({{0, {13.01, 1.962, 0.4446}}, {0, {0.122}}, {1, {0.727}}})};
  const std::vector<bench::Atom> atoms = bench::alkane(4);
  const int natom = static_cast<int>(atoms.size());
  std::vector<double> coords;
  std::vector<int> index;
  for (const bench::Atom& a : atoms) {
    coords.insert(coords.end(), {a.x, a.y, a.zc});
    // Carbon (z = 6) uses set 0, every other atom the hydrogen set.
    index.push_back(a.z == 6 ? 0 : 1);
  }
  basis_rec* basis = bas_build(natom, index.data(), sets, coords.data());
  const int nbf = basis->nf;

  const int nshell = 40, count = 194;
  grid_rec* grid = mol_grid_alloc(natom, natom * nshell);
  grid->cutoff[0] = grid->cutoff[1] = 1e-12;
  grid->type = GRID_PARTITION_NEW;
  for (int a = 0; a < natom; ++a) {
    grid->nradial[a] = nshell;
    grid->radial_scale[a] = 5.0;
    // Ones at elements 0, 4 and 8 only: the identity orientation.
    for (int q = 0; q < 9; ++q) grid->orientation[9 * a + q] = q % 4 == 0 ? 1.0 : 0.0;
  }
  mol_grid_set_shell_pointers(grid);
  for (int a = 0; a < natom; ++a)
    for (int j = 0; j < nshell; ++j) grid->shell_sizes[a][2 * j] = grid->shell_sizes[a][2 * j + 1] = count;
  // Total over all atoms and shells; it sizes W and xyz and has to match the shell sizes just
  // written.
  const int npts = grid->npoints[0] = grid->npoints[1] = natom * nshell * count;
  std::vector<double> W(npts), xyz(3 * static_cast<std::size_t>(npts));
  bfg_shell_cutoff_radii(basis, grid->cutoff[0]);
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, coords.data(), basis->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k) {
      // Quadrature weight times partition weight, stored by position in the whole grid. The block
      // routine and the point loop both read this array, so they integrate with identical weights.
      W[walk.offset + k] =
          walk.w[k] * grid_partition_weight_k3(coords.data(), walk.xyz + 3 * k, walk.atom, natom);
      // Coordinates go to the same position as the weight, because the overlap routines get flat
      // arrays and pair xyz[3 * i] with W[i].
      std::copy(walk.xyz + 3 * k, walk.xyz + 3 * k + 3, xyz.begin() + 3 * (walk.offset + k));
    }
  grid_walk_end(&walk);

  // A density of 16 orbitals.
  const std::size_t np = static_cast<std::size_t>(nbf) * (nbf + 1) / 2;
  std::vector<double> D(np, 0.0);
  // Each c adds 0.05 times the product of one sine-shaped orbital with itself, in the lower
  // triangle only: i = 2, j = 1 is element 4. The extra diagonal term is added for each c with the
  // same remainder modulo 5 as i, so it totals 0.08 where i % 5 is 0 (c = 0, 5, 10, 15) and 0.06
  // elsewhere.
  for (int c = 0; c < 16; ++c)
    for (int i = 0; i < nbf; ++i)
      for (int j = 0; j <= i; ++j)
        D[i * (i + 1) / 2 + j] += 0.05 * std::sin(0.7 * i + 1.3 * c) * std::sin(0.7 * j + 1.3 * c) +
                                  (i == j && i % 5 == c % 5 ? 0.02 : 0.0);
  // The record is initialised, then filled from the name, and only then are its cutoffs resolved.
  functional_rec f;
  xc_functional_record_init(&f);
  xc_functional_parse(&f, "PBE");
  xc_functional_resolve_cutoffs(&f, 1);

  std::vector<double> F(np), Fref(np), A(np), Aref(np);
  double ex = 0.0, ec = 0.0, eref = 0.0;
  const double t_block = bench::best_seconds([&] {
    grid_xc_energy_matrices(&ex, &ec, F.data(), nullptr, D.data(), nullptr, basis, grid, W.data(),
                            &f, 1, 1);
  }, 3);
  const double t_point = bench::best_seconds([&] {
    reference_loop(&eref, Fref.data(), D.data(), basis, grid, W.data(), f);
  }, 3);
  const double t_ovl = bench::best_seconds([&] {
    // The routine adds to A, so without this reset the repeats would sum up and no longer match
    // the reference. The clearing counts in the time, as it does inside reference_overlap.
    std::fill(A.begin(), A.end(), 0.0);
    grid_point_overlap_accumulate(A.data(), xyz.data(), W.data(), basis, npts, 1e-12);
  }, 3);
  const double t_ovl_ref = bench::best_seconds([&] {
    reference_overlap(Aref.data(), xyz.data(), W.data(), basis, npts);
  }, 3);
  std::printf("butane, %d functions, %d grid points\n", nbf, npts);
  // A ratio below 1 means the block routine is faster: 20 ms against 100 ms prints 0.200. The
  // differences show that both routes give the same energy and matrix up to rounding and
  // screening.
  std::printf("XC energy matrices (PBE)   %8.2f ms  point loop %8.2f ms  ratio %.3f"
              "  |dE| %.1e  |dF| %.1e\n",
              1e3 * t_block, 1e3 * t_point, t_block / t_point, std::fabs(ex + ec - eref),
              max_diff(F, Fref));
  std::printf("point-set overlap          %8.2f ms  point loop %8.2f ms  ratio %.3f  |dA| %.1e\n",
              1e3 * t_ovl, 1e3 * t_ovl_ref, t_ovl / t_ovl_ref, max_diff(A, Aref));
  run_mpi_stop();
  return 0;
}
