// Task MOLBF: reads the settings and the training set, builds starting
// blocks from element-averaged densities and Fock blocks, optimises them
// and prints the errors and the "$at_c" group.
#include "analysis/analysis_jobs.hpp"
#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/atom_sets.hpp"
#include "analysis/mbf/class_energies.hpp"
#include "analysis/mbf/mbf_printers.hpp"
#include "analysis/mbf_training/molbf_fit.hpp"
#include "analysis/mbf_training/training_set.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Settings of the group `molbf`.
struct molbf_settings {
  int numeric = 0;
  int iterations = 32;
  double tolerance = 9.5367431640625e-07;
  double trust = 0.25;
  int print = 0;
};

// Largest number of training files.
constexpr int molbf_file_capacity = 4096;

molbf_settings molbf_read_settings() {
  molbf_settings s;
  int rc = 0;
  run_master_alone();
  if (run_state.master) {
    std::printf("\n\n Mol. B.F.\n\n");
    rc = inp_read_group(stdin, "molbf",
                        {{"numeric", INP_INT, 1, &s.numeric},
                         {"iterations", INP_INT, 1, &s.iterations},
                         {"tolerance", INP_DOUBLE, 1, &s.tolerance},
                         {"trust", INP_DOUBLE, 1, &s.trust, 0.0},
                         {"print", INP_INT, 1, &s.print}});
    if (rc != 0) run_abort();
  }
  run_master_done();
  message(&s.numeric, 1, MSG_INT, 0, 'b');
  message(&s.iterations, 1, MSG_INT, 0, 'b');
  return s;
}

// The file list on the master; its count and weights on every process.
int molbf_read_files(mbf_training_files* files) {
  int n = 0;
  run_master_alone();
  if (run_state.master) {
    n = mbf_read_file_list(files, molbf_file_capacity, mbf_training_slot);
    if (n < 1) {
      std::printf("\n MOLBF: no training files (input group `file`)\n");
      run_abort();
    }
    std::printf("\n %d molecules\n", n);
    std::fflush(stdout);
  }
  run_master_done();
  message(&n, 1, MSG_INT, 0, 'b');
  files->weights.resize(static_cast<std::size_t>(n));
  message(files->weights.data(), n, MSG_DOUBLE, 0, 'b');
  return n;
}

// Element averages of the accumulated blocks diagonalised into U (and eps).
void molbf_natural(const mbf_block_table& U, const mbf_block_table& eps, const mbf_block_table& A,
                   const mbf_block_table* B, const mbf_training_set_rec& t, const double* count,
                   bool classes) {
  mbf_natural_blocks_args n;
  n.X = &U;
  n.e = &eps;
  n.A = &A;
  n.B = B;
  n.n_l = t.n.data();
  n.lmax = t.lmax.data();
  n.weights = count;
  n.count = t.n_elements;
  if (classes) {
    n.c = t.nc.data();
    n.o = t.no.data();
    n.split = 1;
  } else {
    n.bab = 1;
  }
  mbf_atom_natural_blocks(n);
}

void molbf_print_blocks(const mbf_block_table& U, const mbf_block_table& eps,
                        const mbf_training_set_rec& t) {
  mbf_print_atom_blocks(U, &eps, nullptr, t.n.data(), nullptr, t.lmax.data(), t.n_elements, 1, 0);
}

void molbf_sum_table(mbf_block_table* T) {
  message_long(T->data.data(), static_cast<std::int64_t>(T->data.size()), MSG_DOUBLE, 0, '+');
}

} // namespace

void mbf_molbf_task() {
  const molbf_settings set = molbf_read_settings();
  mbf_training_files files;
  const int N = molbf_read_files(&files);

  mbf_training_set_rec t;
  mbf_training_shape_args sa;
  mbf_read_training_shapes(&t, files, N, sa);
  int k = 0;
  for (int i = 0; i < N; ++i)
    if (t.ncs[static_cast<std::size_t>(i)] > 0) k = 1;
  std::vector<double> count(static_cast<std::size_t>(t.n_elements), 0.0);
  if (run_state.master) {
    mbf_print_atom_classes(t.n.data(), t.nc.data(), t.no.data(), nullptr, t.lmax.data(),
                           t.n_elements, 0);
    std::printf(" k=%d\n", k);
    std::fflush(stdout);
    mbf_count_element_atoms(count.data(), nullptr, t);
  }
  std::vector<int> owner(static_cast<std::size_t>(N), 0);
  mbf_deal_molecules(owner.data(), t);

  mbf_training_matrices mats;
  const char* const keys[4] = {"f", "s", nullptr, nullptr};
  const int codes[4] = {0, 0, -1, -1};
  mbf_read_training_matrices(&mats, t, files, "fmatrix", keys, codes);

  mbf_block_table U, eps, A, B;
  mbf_alloc_element_blocks(&U, t.n.data(), t.lmax.data(), t.n_elements, 1);
  mbf_alloc_element_blocks(&eps, t.n.data(), t.lmax.data(), t.n_elements, -1);
  mbf_alloc_element_blocks(&A, t.n.data(), t.lmax.data(), t.n_elements, 0);
  mbf_alloc_element_blocks(&B, t.n.data(), t.lmax.data(), t.n_elements, 0);

  // Reference pass: E, element sums of the overlap (A) and density (B) blocks.
  std::vector<double> E(static_cast<std::size_t>(N), 0.0), e(static_cast<std::size_t>(N), 0.0);
  for (int i = 0; i < N; ++i) {
    if (owner[static_cast<std::size_t>(i)] != run_state.rank) continue;
    const std::size_t s = static_cast<std::size_t>(i);
    mbf_shell_average(A, mats.m[1][s], t.n.data(), t.lmax.data(), t.atom_list(i), t.nq[s], 1.0);
    mbf_molbf_reference(&E[s], B, mats.m[0][s], mats.m[1][s], t.atom_list(i), t.lmax.data(),
                        t.n.data(), t.nq[s], t.nf[s], t.na(i), t.nb(i));
  }
  message(E.data(), N, MSG_DOUBLE, 0, '+');
  molbf_sum_table(&A);
  molbf_sum_table(&B);
  if (run_state.master) {
    molbf_natural(U, eps, B, &A, t, count.data(), false);
    if (set.print >= 2) molbf_print_blocks(U, eps, t);
  }

  // Fock pass: element sums of the Fock blocks, diagonalised class by class.
  std::fill(B.data.begin(), B.data.end(), 0.0);
  for (int i = 0; i < N; ++i) {
    if (owner[static_cast<std::size_t>(i)] != run_state.rank) continue;
    const std::size_t s = static_cast<std::size_t>(i);
    mbf_shell_average(B, mats.m[0][s], t.n.data(), t.lmax.data(), t.atom_list(i), t.nq[s], 1.0);
  }
  molbf_sum_table(&B);
  if (run_state.master) {
    molbf_natural(U, eps, B, nullptr, t, count.data(), true);
    if (set.print >= 2) molbf_print_blocks(U, eps, t);
  }
  message_long(U.data.data(), static_cast<std::int64_t>(U.data.size()), MSG_DOUBLE, 0, 'b');

  mbf_molbf_opt_args o;
  o.e = e.data();
  o.E = E.data();
  o.U = &U;
  o.F = mats.m[0].data();
  o.S = mats.m[1].data();
  o.t = &t;
  o.files = &files;
  o.owner = owner.data();
  o.trust = set.trust;
  o.tolerance = set.tolerance;
  o.k = k;
  o.numeric = set.numeric;
  o.iterations = set.iterations;
  o.print = set.print;
  mbf_molbf_optimize(o);

  if (run_state.master) {
    molbf_natural(U, eps, B, nullptr, t, count.data(), true);
    molbf_print_blocks(U, eps, t);
  }
  message_long(U.data.data(), static_cast<std::int64_t>(U.data.size()), MSG_DOUBLE, 0, 'b');
  for (int z = 0; z < t.n_elements; ++z)
    for (int l = 0; l <= t.lmax[static_cast<std::size_t>(z)]; ++l)
      t.rest[static_cast<std::size_t>(z)][l] = t.n[static_cast<std::size_t>(z)][l] -
                                                 t.nc[static_cast<std::size_t>(z)][l] -
                                                 t.no[static_cast<std::size_t>(z)][l];

  // Final evaluation with the class couplings in second order.
  std::vector<double> v(static_cast<std::size_t>(N), 0.0);
  const mbf_count_tables full = mbf_training_count_tables(t, true);
  for (int i = 0; i < N; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    if (owner[s] != run_state.rank) continue;
    const mbf_molecule mol = mbf_training_molecule(t, full, i);
    mbf_class_pt2_energy_molecule(&v[s], mats.m[0][s], mats.m[1][s], U, mol, t.ncs[s], t.nos[s],
                                  t.nf[s] - t.ncs[s] - t.nos[s], t.na(i), t.nb(i), 0);
  }
  message(v.data(), N, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    for (int i = 0; i < N; ++i) {
      const std::size_t s = static_cast<std::size_t>(i);
      std::printf(" %-32s e = %11.8lf %11.8lf\n", files.names[s].c_str(), e[s], v[s] - E[s]);
    }
    std::printf("\n\n");
    std::fflush(stdout);
    std::printf("\n$at_c\n");
    mbf_atom_sets as;
    as.blocks = &U;
    as.n = t.n.data();
    as.c = t.nc.data();
    as.o = t.no.data();
    as.x = t.nv.data();
    as.lmax = t.lmax.data();
    as.count = t.n_elements;
    mbf_write_atom_sets(as);
    std::printf("$end\n");
    std::fflush(stdout);
  }
}

} // namespace talvero
