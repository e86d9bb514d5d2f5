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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Settings of the group `molbf`.
struct molbf_settings {
  // Only numeric and iterations are broadcast after reading, because they steer which collective
  // calls are made. The other three hold the input values on the master alone and may be used only
  // there.
  int numeric = 0;
  int iterations = 32;
  double tolerance = 9.5367431640625e-07;
  double trust = 0.25;
  int print = 0;
};

// Largest number of training files.
constexpr int molbf_file_capacity = 4096;

// The defaults repeat the initial values of molbf_settings and the two must be changed together;
// 2^-20 is 9.5367431640625e-07.
constexpr InpKeySpec kMolbfKeys[] = {
    inp_int("numeric").nonzero_on().def("0").means(
        "0: the optimiser's Hessian from analytic directional derivatives; nonzero: from central"
        " differences of the analytic gradient"),
    inp_int("iterations").in(inp_span(0, 1000000)).def("32").means(
        "the optimiser's iteration limit (function evaluations)"),
    inp_real("tolerance").in(inp_above_to(0, 1)).def("2^-20").means(
        "convergence on the largest component of a step"),
    inp_real("trust").in(inp_above_to(0, 10)).def("0.25").means("the trust radius of a step"),
    inp_int("print").def("0").means(
        "the per-molecule errors of the first, the converged and the last iteration (0 or"
        " less); 1 of every iteration, and the step's gradient, step, eigenvalues and vectors at"
        " the last ones; above 1 those of every iteration, the Hessian and the blocks"),
};

molbf_settings molbf_read_settings() {
  molbf_settings s;
  int rc = 0;
  run_master_alone();
  if (run_state.master) {
    std::printf("\n\n Mol. B.F.\n\n");
    rc = inp_read_group(stdin, inp_table_molbf,
                        {{"numeric", &s.numeric},
                         {"iterations", &s.iterations},
                         {"tolerance", &s.tolerance},
                         {"trust", &s.trust},
                         {"print", &s.print}});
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
    // The reader returns -1 when the group is missing and 0 when it lists no names; both end the
    // run here.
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
  // Makes room on the receiving processes; the master already has n weights. The names and the
  // prefix are not sent, so only the master can build a path or print a name.
  files->weights.resize(static_cast<std::size_t>(n));
  message(files->weights.data(), n, MSG_DOUBLE, 0, 'b');
  return n;
}

// Element averages of the accumulated blocks diagonalised into U (and eps).
void molbf_natural(const mbf_block_table& U, const mbf_block_table& eps, const mbf_block_table& A,
                   const mbf_block_table* B, const mbf_training_set_rec& t, const double* count,
                   bool classes) {
  // With classes set, the core and occupied counts are passed so that the classes are kept apart;
  // otherwise the fields c and o keep their initial values.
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

// Every process (the tables are the same everywhere): a set the fit cannot
// use stops the run. Atoms of element 0 have functions but no blocks, and a
// shell cannot keep more MBFs than it has radial functions.
void molbf_check_set(const mbf_training_set_rec& t, const mbf_training_files& files) {
  // The text doubles as the flag: once it is filled, the loop conditions end the search, so only
  // the first problem is reported. The first check compares counts, for instance 1 core plus 2
  // valence MBFs of 2 radial functions, where 3 > 2 stops the run. Elements absent from the set
  // have lmax = -1 and are skipped.
  char line[160] = "";
  for (int z = 0; z < t.n_elements && !line[0]; ++z)
    for (int l = 0; l <= t.lmax[static_cast<std::size_t>(z)] && !line[0]; ++l) {
      const int n = t.n[static_cast<std::size_t>(z)][l],
                m = t.nc[static_cast<std::size_t>(z)][l] + t.no[static_cast<std::size_t>(z)][l];
      if (m > n)
        std::snprintf(line, sizeof line,
                      "\n MOLBF: Z=%d l=%d keeps %d core and valence MBFs of %d radial functions\n",
                      z, l, m, n);
    }
  // mbf_read_training_shapes leaves lmax[0] at -1, and an atom of another element has set its lmax
  // to 0 or more, so this test finds exactly the atoms with number 0.
  for (int i = 0; i < t.n_mol && !line[0]; ++i)
    for (int k = 0; k < t.nq[static_cast<std::size_t>(i)] && !line[0]; ++k)
      if (t.lmax[static_cast<std::size_t>(t.atom_list(i)[k])] < 0)
        std::snprintf(line, sizeof line, "\n MOLBF: %s: atom %d has atomic number 0\n",
                      run_state.master ? files.names[static_cast<std::size_t>(i)].c_str() : "",
                      k + 1);
  if (!line[0]) return;
  if (run_state.master) std::printf("%s", line);
  // The verdict comes from broadcast tables, so the processes arrive here together; only the file
  // name differs, being known to the master alone.
  run_stop_all();
}

} // namespace

// Takes the blocks U through four stages: natural blocks of the averaged density, a class-wise
// diagonalisation of the averaged Fock blocks, the optimiser, and a second class-wise
// diagonalisation. In the passes over the molecules a process works on those it owns, results are
// combined on the master, and U is broadcast before other processes use it. The files are read in
// a fixed order, since the matrices are sized from the shapes.
void mbf_molbf_task() {
  const molbf_settings set = molbf_read_settings();
  mbf_training_files files;
  const int N = molbf_read_files(&files);

  mbf_training_set_rec t;
  mbf_training_shape_args sa;
  mbf_read_training_shapes(&t, files, N, sa);
  molbf_check_set(t, files);
  // One molecule with core functions is enough to set k. The counts were broadcast, so the
  // processes agree on it.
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
  // The order fixes the slots used below: mats.m[0] is the Fock matrix and mats.m[1] the overlap.
  // Code 0 asks for a packed triangle, -1 for no matrix.
  const char* const keys[4] = {"f", "s", nullptr, nullptr};
  const int codes[4] = {0, 0, -1, -1};
  mbf_read_training_matrices(&mats, t, files, "fmatrix", keys, codes);

  mbf_block_table U, eps, A, B;
  mbf_alloc_element_blocks(&U, t.n.data(), t.lmax.data(), t.n_elements, 1);
  mbf_alloc_element_blocks(&eps, t.n.data(), t.lmax.data(), t.n_elements, -1);
  mbf_alloc_element_blocks(&A, t.n.data(), t.lmax.data(), t.n_elements, 0);
  mbf_alloc_element_blocks(&B, t.n.data(), t.lmax.data(), t.n_elements, 0);

  // Reference pass: E, element sums of the overlap (A) and density (B)
  // blocks, each molecule's blocks added in molecule order.
  std::vector<double> E(static_cast<std::size_t>(N), 0.0), e(static_cast<std::size_t>(N), 0.0);
  // One length serves both slot arrays because A and B are allocated with the same arguments.
  const std::size_t len = A.data.size();
  // Each process holds slots for the whole set and fills only those it owns. The others are zero,
  // so the reduction merely gathers, and adding in molecule order makes the rounding independent
  // of how the molecules were dealt.
  std::vector<double> slots_a(static_cast<std::size_t>(N) * len), slots_b(slots_a.size());
  mbf_block_table TA = A, TB = B;
  for (int i = 0; i < N; ++i) {
    if (owner[static_cast<std::size_t>(i)] != run_state.rank) continue;
    const std::size_t s = static_cast<std::size_t>(i);
    // The averaging adds to its table, so the scratch blocks start from zero for each molecule.
    std::fill(TA.data.begin(), TA.data.end(), 0.0);
    std::fill(TB.data.begin(), TB.data.end(), 0.0);
    mbf_shell_average(TA, mats.m[1][s], t.n.data(), t.lmax.data(), t.atom_list(i), t.nq[s], 1.0);
    mbf_molbf_reference(&E[s], TB, mats.m[0][s], mats.m[1][s], t.atom_list(i), t.lmax.data(),
                        t.n.data(), t.nq[s], t.nf[s], t.na(i), t.nb(i));
    std::copy(TA.data.begin(), TA.data.end(), slots_a.begin() + static_cast<std::ptrdiff_t>(s * len));
    std::copy(TB.data.begin(), TB.data.end(), slots_b.begin() + static_cast<std::ptrdiff_t>(s * len));
  }
  // A NaN from a singular overlap survives the addition of zeros, so the master sees it in the
  // sum.
  message(E.data(), N, MSG_DOUBLE, 0, '+');
  int singular = 0;
  if (run_state.master)
    for (int i = 0; i < N && !singular; ++i)
      if (std::isnan(E[static_cast<std::size_t>(i)])) {
        std::printf("\n MOLBF: %s: the overlap matrix is singular\n",
                    files.names[static_cast<std::size_t>(i)].c_str());
        singular = 1;
      }
  message(&singular, 1, MSG_INT, 0, 'b');
  if (singular) run_stop_all();
  mbf_sum_molecule_slots(A.data.data(), &slots_a, N, len);
  mbf_sum_molecule_slots(B.data.data(), &slots_b, N, len);
  if (run_state.master) {
    // Here the density sums B are passed as the matrix to diagonalise and the overlap sums A as
    // its companion, the reverse of the parameter names.
    molbf_natural(U, eps, B, &A, t, count.data(), false);
    if (set.print >= 2) molbf_print_blocks(U, eps, t);
  }

  // Fock pass: element sums of the Fock blocks, diagonalised class by class.
  std::fill(B.data.begin(), B.data.end(), 0.0);
  // The reduction left the density totals in the master's slots. Those of molecules owned
  // elsewhere are not overwritten below and would otherwise be added to the Fock sums.
  std::fill(slots_b.begin(), slots_b.end(), 0.0);
  for (int i = 0; i < N; ++i) {
    if (owner[static_cast<std::size_t>(i)] != run_state.rank) continue;
    const std::size_t s = static_cast<std::size_t>(i);
    std::fill(TB.data.begin(), TB.data.end(), 0.0);
    mbf_shell_average(TB, mats.m[0][s], t.n.data(), t.lmax.data(), t.atom_list(i), t.nq[s], 1.0);
    std::copy(TB.data.begin(), TB.data.end(), slots_b.begin() + static_cast<std::ptrdiff_t>(s * len));
  }
  mbf_sum_molecule_slots(B.data.data(), &slots_b, N, len);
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
    // B still holds the Fock sums of the second pass, so it must not be changed between that pass
    // and this call.
    molbf_natural(U, eps, B, nullptr, t, count.data(), true);
    molbf_print_blocks(U, eps, t);
  }
  // The master has just replaced U, and the evaluation below reads it on the processes that own
  // molecules.
  message_long(U.data.data(), static_cast<std::int64_t>(U.data.size()), MSG_DOUBLE, 0, 'b');
  // The functions left over after core and valence: 5 radial functions with 1 core and 2 valence
  // MBFs leave 2. molbf_check_set has ruled out negative results. The table is not broadcast, so
  // it is filled on each process, before the evaluation that reads it through full.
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
      // The first column is the optimiser's error in the minimal basis, the second the error of
      // the final evaluation against the same reference.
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
    // The written set takes the nv counts of the input, not the rest counts used in the evaluation
    // above.
    as.x = t.nv.data();
    as.lmax = t.lmax.data();
    as.count = t.n_elements;
    mbf_write_atom_sets(as);
    std::printf("$end\n");
    std::fflush(stdout);
  }
}

const InpGroupTable inp_table_molbf = inp_group_table("molbf", "molbf", "MOLBF", kMolbfKeys);

} // namespace talvero
