// Drivers of the distributed NDDO path that no theory word reaches: the
// sparse distributed energy and gradient, the linear-scaling density-matrix
// path over cubic boxes, and the two screened drivers over a sparse table of
// interacting atom pairs. The integral and matrix builders they need come
// from the NDDO Gaussian integrals; a builder that is not supplied stops the
// run collectively with "not available in this version: <what> (NDDO
// Gaussian integrals)" and exit status 1.
//
// All tables kept per process grow linearly with the atom count: pair
// tables are neighbour lists, never N x N arrays.
#pragma once

#include "models/nddo_sparse/density_minimize.hpp"
#include "models/nddo_sparse/dist_block_matrix.hpp"
#include "models/nddo_sparse/pair_lists.hpp"
#include "models/nddo_sparse/rotation_scf.hpp"
#include "models/nddo_sparse/sparse_kernels.hpp"
#include "models/nddo_sparse/tabulated_terms.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace talvero {

struct nddo_data_rec;

// The molecule as the drivers read it.
struct nddo_driver_molecule {
  std::span<const int> Z;
  std::span<const double> xyz; // N x 3, bohr
  int charge = 0;
  int multiplicity = 1;
};

// Electron counts: Nb = (ne - Q - M + 1)/2, Na = M + Nb - 1.
struct nddo_spin_counts {
  int Na = 0, Nb = 0;
};
nddo_spin_counts nddo_driver_spin_counts(int valence_electrons, int charge, int multiplicity);

// Builders of the sparse driver (empty: not available), each called by all
// processes. Slabs follow the layouts of pair_lists.hpp over the o
// functions; gradient builders add to the master's 3N doubles the
// contraction of their quantity's derivative with the slab the SCF leaves.
struct nddo_sparse_builders {
  using slab_build = std::function<void(std::span<double> slab, const nddo_sparse_layout& lay)>;
  using slab_gradient =
      std::function<void(std::span<double> slab, std::span<double> gradient, const nddo_sparse_layout& lay)>;
  nddo_pair_estimate pair_estimate;
  const nddo_pair_table_rec* table = nullptr; // tabulated pair terms of E0
  // mode -1 the guess matrix, 0 the metric, 1 the core Hamiltonian.
  std::function<void(std::span<double> slab, int mode, const nddo_sparse_layout& lay)> h_build;
  slab_build v1_build, v2_build;
  std::function<void(std::span<double> slab, std::span<double> gradient, int mode,
                     const nddo_sparse_layout& lay)>
      h_gradient;
  slab_gradient v1_gradient, v2_gradient;
};

struct nddo_sparse_run_args {
  double* energy = nullptr;     // master: total energy out
  std::span<double> gradient;   // master: 3N out
  double threshold = 1e-20;     // pruning threshold of the neighbour lists
  // Nf x Nf orbitals of the orthonormal basis (column k): read by the
  // master when read_orbitals is set, written with the final orbitals
  // whenever named.
  record_name<double> orbital_record{no_record};
  int read_orbitals = 0;
};

// Collective.
void nddo_run_sparse(const nddo_sparse_run_args& args, const nddo_driver_molecule& mol,
                     const nddo_data_rec* data, const nddo_sparse_builders& builders = {});

// ---- linear-scaling path over boxes

// Cubic boxes of side r: per axis count = (int)((max - min)/r + 1.1) and
// origin = (max + min)/2 - count r/2.
struct nddo_box_grid {
  double r = 8.0;
  double origin[3] = {0, 0, 0};
  int count[3] = {1, 1, 1};
  int boxes() const { return count[0] * count[1] * count[2]; }
  int box_of(const double* x) const;
};
nddo_box_grid nddo_box_grid_build(std::span<const double> xyz, double r);

// Atoms by box: box of each atom, atoms ordered by box (ascending within a
// box) and the A + 1 box offsets into that list.
struct nddo_box_assignment {
  std::vector<int> box_of_atom, atoms, start;
};
nddo_box_assignment nddo_box_assign(const nddo_box_grid& grid, std::span<const double> xyz);

// Box electrons, function counts and A + 1 function offsets from the atoms'
// electrons and o offsets.
void nddo_box_sizes(std::span<int> box_electrons, std::span<int> box_offset, std::span<int> box_count,
                    std::span<const int> atom_electrons, std::span<const int> o_offset,
                    std::span<const int> box_of_atom);

// Box pattern: for each box the ascending boxes of the atoms that are
// neighbours of its atoms. Collective; boxes are dealt i mod P and the rows
// combined so that every process holds the whole pattern.
std::vector<std::vector<int>> nddo_box_pair_pattern(const nddo_pair_lists& lists,
                                                    const nddo_box_assignment& boxes, int nbox);

// out[i] = values[index[i]].
void nddo_index_gather_int(std::span<int> out, std::span<const int> values, std::span<const int> index);

struct nddo_linear_scaling_builders {
  nddo_pair_estimate pair_estimate; // empty: every pair within the cut-off is kept
  // Atom-blocked one-electron matrix (blocks (a, b), b <= a) of the guess.
  std::function<void(nddo_block_matrix& atom_matrix, int mode)> h_build;
};

// Collective; ends with the density-matrix minimisation of the box matrix,
// whose result it returns.
nddo_density_result nddo_run_linear_scaling(const nddo_driver_molecule& mol, const nddo_data_rec* data,
                             const nddo_linear_scaling_builders& builders = {});

// ---- screened drivers over a sparse pair table

// Interacting atom pairs as symmetric neighbour lists (each atom lists
// itself); candidates are the atoms within 40 bohr.
using nddo_pair_screen = nddo_pair_lists;

// Pairs j <= i whose screening value reaches the threshold. Collective. An
// empty estimate stops the run (not available).
nddo_pair_screen nddo_pair_screen_table(std::span<const double> xyz, const nddo_pair_estimate& estimate,
                                        double threshold);

// Work of each atom (the same on every process): part 1 the o-function
// integrals (ij|kl) in canonical order atom i stores, part 2 its v-function
// couplings; work = part1 + part2.
struct nddo_pair_work {
  std::vector<std::int64_t> part1, part2, work;
};
nddo_pair_work nddo_pair_work_estimate(std::span<const int> o_offset, std::span<const int> v_offset,
                                       const nddo_pair_screen& pairs);

// Pair-block size of each atom, w_i = no_i(no_i+1)/2 + no_i sum_{j<i, pair} no_j,
// dealt by descending size to the least loaded process; loads has P + 1
// entries, the last the total.
struct nddo_pair_blocks {
  std::vector<std::int64_t> size, loads;
  std::vector<int> owner;
};
nddo_pair_blocks nddo_balance_pair_blocks(const nddo_pair_screen& pairs, std::span<const int> o_offset);

// The distribution of the pair-table integrals: atoms dealt by owner; a
// process holds, for its atoms i ascending, the o-function integrals
// (pq|rs) for j <= i paired with i, k <= i, l <= (k < i ? k : j) paired
// with k, and p on i, q on j, r on k, s on l in that nested order (the
// part-1 count of nddo_pair_work_estimate), followed by the v couplings of
// its atoms (the part-2 count).
struct nddo_pair_table_layout {
  std::span<const int> o_offset; // N + 1
  const nddo_pair_screen& pairs;
  std::span<const int> owner;
};

// Collective: Coulomb J = sum (pq|rs) (Da + Db)_rs and exchange K^s_pr =
// -sum (pq|rs) D^s_qs over the held integrals, packed over the o functions
// on the master (densities packed, plain off-diagonal elements, read on
// the master). Closed shell: Db and Kb are not used (Db = Da).
void nddo_fock_pair_table(std::span<double> J, std::span<double> Ka, std::span<double> Kb,
                          std::span<const double> Da, std::span<const double> Db,
                          std::span<const double> integrals, const nddo_pair_table_layout& lay, int closed);

// Master: T (m x m, column-major, m = n_o + n_v) with T^T S T = 1 from the
// packed overlap of the joined set: [[X, Y], [0, Z]] with X = S_oo^-1/2,
// the v functions projected against the o set, scaled to unit diagonal and
// orthonormalised by the inverse square root. A set that is not positive
// definite stops the run.
void nddo_orthonormalize_full(std::span<double> T, std::span<const double> S, int n_o, int n_v);

struct nddo_orthonormal_scf_args {
  std::span<const double> H;         // master: packed one-electron matrix, o functions first
  std::span<const double> integrals; // this process's pair-table integrals
  std::span<const double> X;         // master: n_o x n_o leading block of T
  std::span<double> U;               // master: orbital k at k n_o (orthonormal basis)
  double* energy = nullptr;          // master: E_core in, energy out
  int Na = 0, Nb = 0, n_o = 0;
};
// One Fock build and energy: E = E_core + 1/2 sum_s Tr(D_s (F_s + H)) with
// D_s = X (sum of the N_s lowest orbitals' projectors) X^T and F_s = H +
// J + K^s. Collective; prints the single iteration line; returns E.
double nddo_scf_orthonormal(const nddo_orthonormal_scf_args& a, const nddo_pair_table_layout& lay);

struct nddo_screened_builders {
  nddo_pair_estimate pair_estimate;
  // Master: a packed matrix; set 0 over the o functions, 1 over the o and
  // v functions; mode -1 the start Hamiltonian, 0 the overlap, 1 the
  // one-electron matrix.
  std::function<void(std::span<double> packed, int set, int mode)> orbital_build;
  std::function<void(std::span<double> integrals, const nddo_pair_table_layout& lay)> two_electron_build;
  // Rotation-SCF driver. All processes: this process's pair-block
  // integrals (rotation_scf.hpp).
  std::function<void(std::span<double> integrals, const nddo_pair_block_layout& lay)> pair_block_build;
  // Master: adds to the 3N gradient sum_pq W_pq dM_pq/dx over the o
  // functions with M the one-electron matrix (mode 0, W the total
  // density) or the overlap (mode 1, W the overlap weights of the SCF).
  std::function<void(std::span<const double> W, std::span<double> gradient, int mode)> gradient_build;
  // All processes: adds sum_t Gamma_t dg_t/dx over this process's
  // pair-block integrals g_t to a 3N gradient that the driver sums.
  std::function<void(std::span<const double> gamma, std::span<double> gradient, const nddo_pair_block_layout& lay)>
      pair_block_gradient;
};

// Constant energy of the atoms and their core repulsion, sum E0 + sum_{i<j}
// Z_i Z_j / R_ij with Z the valence electron counts.
double nddo_driver_core_energy(std::span<const double> xyz,
                               std::span<const nddo_atom_type_rec* const> elements);

// Closed-shell driver in the orthonormal basis of the o and v functions.
// Collective; energy on the master.
void nddo_run_orthonormal(double* energy, const nddo_driver_molecule& mol, const nddo_data_rec* data,
                          double threshold, const nddo_screened_builders& builders = {});
// Rotation-SCF driver for closed and open shells over the o functions:
// start orbitals from the start Hamiltonian (set 0, mode -1), the rotation
// SCF (tolerance 1e-8, 64 iterations) over the one-electron matrix (set 0,
// mode 1), the overlap (set 0, mode 0) and the pair-block integrals of
// the atoms dealt by nddo_balance_pair_blocks, then the gradient: core
// repulsion, one-electron and overlap terms, two-electron terms.
// Collective; energy, gradient (3N) and dipole (9, zero) on the master.
void nddo_run_unrestricted(double* energy, std::span<double> gradient, std::span<double> dipole,
                           const nddo_driver_molecule& mol, const nddo_data_rec* data, double threshold,
                           const nddo_screened_builders& builders = {});

} // namespace talvero
